// The protocol around the tools: version negotiation, capabilities, ping, the tool list, and the errors
// for what the server does not offer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { ResultSchema } from '@modelcontextprotocol/sdk/types.js';
import {
  LATEST_VERSION, READ_ONLY_TOOLS, SUPPORTED_VERSIONS, call, connect, rawSession,
  snapshot, tempDir, writeTree,
} from './support.mjs';

const anyResult = ResultSchema;
const INVALID_PARAMS = -32602;
const METHOD_NOT_FOUND = -32601;

function fixture(t) {
  const dir = tempDir(t);
  writeTree(dir, { 'keep.txt': 'kept\n', 'sub/inner.txt': 'inner\n' });
  return dir;
}

function initializeParams(protocolVersion) {
  return { protocolVersion, capabilities: {}, clientInfo: { name: 'raw', version: '0' } };
}

describe('version negotiation', () => {
  const table = [
    ...SUPPORTED_VERSIONS.map((version) => ({ asked: version, expected: version })),
    { asked: '2099-01-01', expected: LATEST_VERSION },
    { asked: '2024-10-07', expected: LATEST_VERSION },
  ];
  for (const { asked, expected } of table) {
    test(`${asked} gets ${expected}`, async (t) => {
      const session = await rawSession(t, { dirs: [fixture(t)] });
      const reply = await session.request('initialize', initializeParams(asked));
      assert.equal(reply.error, undefined, JSON.stringify(reply.error));
      assert.equal(reply.result.protocolVersion, expected);
      assert.ok(reply.result.capabilities.tools, 'tools capability');
      assert.equal(typeof reply.result.serverInfo.name, 'string');
      assert.equal(typeof reply.result.serverInfo.version, 'string');
    });
  }
});

describe('session', () => {
  test('serverInfo, tools capability and ping', async (t) => {
    const client = await connect(t, { dirs: [fixture(t)] });
    assert.equal(client.getServerVersion().name, 'filebroker-mcp');
    assert.ok(client.getServerCapabilities().tools);
    assert.deepEqual(await client.ping(), {});
  });

  test('tools/list offers exactly the read-only tools, each marked read-only with an object schema',
    async (t) => {
      const client = await connect(t, { dirs: [fixture(t)] });
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((tool) => tool.name).sort(), READ_ONLY_TOOLS);
      for (const tool of tools) {
        assert.equal(tool.annotations?.readOnlyHint, true, `${tool.name} readOnlyHint`);
        assert.equal(tool.inputSchema?.type, 'object', `${tool.name} inputSchema`);
        assert.equal(typeof tool.description, 'string', `${tool.name} description`);
      }
      const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
      const required = {
        read_text_file: ['path'], read_file: ['path'], read_media_file: ['path'],
        read_multiple_files: ['paths'], list_directory: ['path'], list_directory_with_sizes: ['path'],
        directory_tree: ['path'], search_files: ['path', 'pattern'], get_file_info: ['path'],
      };
      for (const [name, fields] of Object.entries(required)) {
        assert.deepEqual([...(byName[name].inputSchema.required ?? [])].sort(), fields.sort(), name);
      }
      assert.deepEqual(byName.list_directory_with_sizes.inputSchema.properties.sortBy.enum, ['name', 'size']);
    });

  test('an unknown method is -32601', async (t) => {
    const client = await connect(t, { dirs: [fixture(t)] });
    await assert.rejects(client.request({ method: 'files/delete', params: {} }, anyResult),
      (error) => error.code === METHOD_NOT_FOUND);
    // The session goes on after the refusal.
    assert.deepEqual(await client.ping(), {});
  });
});

describe('tools that are not there', () => {
  const outside = '/tmp/filebroker-mcp-never-created';
  const cases = [
    { name: 'no_such_tool', args: {} },
    { name: 'write_file', args: (dir) => ({ path: path.join(dir, 'keep.txt'), content: 'overwritten' }) },
    { name: 'write_file', args: (dir) => ({ path: path.join(dir, 'new.txt'), content: 'created' }) },
    { name: 'edit_file', args: (dir) => ({
      path: path.join(dir, 'keep.txt'), edits: [{ oldText: 'kept', newText: 'edited' }] }) },
    { name: 'create_directory', args: (dir) => ({ path: path.join(dir, 'made') }) },
    { name: 'create_directory', args: () => ({ path: outside }) },
    { name: 'move_file', args: (dir) => ({
      source: path.join(dir, 'keep.txt'), destination: path.join(dir, 'moved.txt') }) },
  ];
  for (const { name, args } of cases) {
    test(`${name} is an unknown tool and changes nothing`, async (t) => {
      const dir = fixture(t);
      const before = snapshot(dir);
      const client = await connect(t, { dirs: [dir] });
      const params = typeof args === 'function' ? args(dir) : args;
      await assert.rejects(client.request({ method: 'tools/call', params: { name, arguments: params } },
        anyResult), (error) => error.code === INVALID_PARAMS);
      assert.deepEqual(snapshot(dir), before);
      assert.equal(fs.existsSync(outside), false);
    });
  }
});

describe('malformed requests', () => {
  // Params that do not make a tools/call at all are a protocol error.
  const protocolErrors = [
    { label: 'tools/call without a name', params: { arguments: {} } },
    { label: 'tools/call with a numeric name', params: { name: 7, arguments: {} } },
    { label: 'tools/call with arguments that are not an object', params: { name: 'read_text_file', arguments: 'x' } },
  ];
  for (const { label, params } of protocolErrors) {
    test(`${label} is -32602`, async (t) => {
      const client = await connect(t, { dirs: [fixture(t)] });
      await assert.rejects(client.request({ method: 'tools/call', params }, anyResult),
        (error) => error.code === INVALID_PARAMS);
    });
  }

  // Arguments that do not fit a tool's schema are the tool's failure, as the MCP SDK's servers report
  // them: a result with isError and words saying what was wrong.
  const badArguments = [
    { tool: 'read_text_file', args: {} },
    { tool: 'read_text_file', args: { path: 5 } },
    { tool: 'read_text_file', args: { path: '/x', head: 'ten' } },
    { tool: 'read_multiple_files', args: { paths: 'not-a-list' } },
    { tool: 'read_multiple_files', args: { paths: [] } },
    { tool: 'list_directory_with_sizes', args: { path: '/x', sortBy: 'date' } },
    { tool: 'directory_tree', args: { path: '/x', excludePatterns: 'node_modules' } },
    { tool: 'search_files', args: { path: '/x' } },
  ];
  for (const { tool, args } of badArguments) {
    test(`${tool} ${JSON.stringify(args)} is an isError result`, async (t) => {
      const client = await connect(t, { dirs: [fixture(t)] });
      const result = await call(client, tool, args);
      assert.equal(result.isError, true, JSON.stringify(result));
      assert.match(result.content[0].text, /\w+ \w+/);
    });
  }

  test('initialize without a protocol version is -32602', async (t) => {
    const session = await rawSession(t, { dirs: [fixture(t)] });
    const reply = await session.request('initialize', { capabilities: {}, clientInfo: { name: 'raw', version: '0' } });
    assert.equal(reply.error?.code, INVALID_PARAMS, JSON.stringify(reply));
  });
});
