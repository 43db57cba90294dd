// The broker executable is linked statically, and the only callers of the dynamic loader in it are ICU's
// plug-in hooks, which the broker never uses. The link routes dlopen, dlsym and dlclose here (ld --wrap),
// so the static C library's loader is left out and no code can ever be loaded into a running broker.
extern "C" {

void* __wrap_dlopen(const char*, int) { return nullptr; }
void* __wrap_dlsym(void*, const char*) { return nullptr; }
int __wrap_dlclose(void*) { return -1; }

}
