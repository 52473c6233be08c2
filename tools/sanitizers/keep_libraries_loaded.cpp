// Preloaded into every process of the asan suite (LD_PRELOAD, from the asan test preset):
// dlclose() leaves every library loaded, so that LeakSanitizer, which looks at exit, still
// sees the memory a library holds and can name its frames. Mesa unloads its GL driver when the
// X connection closes; what the driver kept would otherwise show as leaks of an unknown module.
extern "C" int dlclose(void*) {
    return 0;
}
