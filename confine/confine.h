#pragma once

namespace filebroker {

/// The environment variable that turns confinement off, for debugging the broker under a tracer or
/// memory checker: FILEBROKER_NO_CONFINE=1.
inline constexpr const char* noConfineVariable = "FILEBROKER_NO_CONFINE";

/// Shrinks what this process may do to what a read-only broker does once serving: no new privileges,
/// no capability but reading past permissions, no file-system change and no network through Landlock,
/// and a seccomp allow-list of system calls. Call once, after start-up preparation and before the first
/// request is read. A kernel without Landlock or seccomp filters is confined by what it does offer.
/// Returns false when a confinement the kernel offers could not be applied: the broker must not serve.
[[nodiscard]] bool confine();

}  // namespace filebroker
