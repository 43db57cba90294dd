# project() holds the one version. The Python module (installable by pip, without CMake), the Debian
# changelog and the man pages carry a copy of it; a build that would ship two versions stops here.
function(filebroker_expect_version file regex)
  file(STRINGS ${PROJECT_SOURCE_DIR}/${file} line REGEX "${regex}" LIMIT_COUNT 1)
  string(REGEX REPLACE ".*${regex}.*" "\\1" found "${line}")
  if(NOT found STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${file} says version '${found}', project() says ${PROJECT_VERSION}")
  endif()
endfunction()

filebroker_expect_version(client/python/filebroker_client/__init__.py "^__version__ = \"([0-9.]+)\"")
filebroker_expect_version(packaging/changelog "^filebroker \\(([0-9.]+)\\)")
filebroker_expect_version(docs/filebroker.1 "^\\.TH .* \"filebroker ([0-9.]+)\"")
filebroker_expect_version(docs/filebroker-cli.1 "^\\.TH .* \"filebroker ([0-9.]+)\"")
