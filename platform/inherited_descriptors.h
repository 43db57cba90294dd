#pragma once

namespace filebroker {

/// Closes every descriptor above standard error. A host that starts the broker from a process holding a
/// log file or a socket without close-on-exec hands those on; a broker taken over by an attacker must
/// not find them. Call first thing in main: anything opened before it is closed too.
/// Best effort: where the system refuses every way to close them, the system-call filter still refuses
/// writing to them.
void closeInheritedDescriptors() noexcept;

}  // namespace filebroker
