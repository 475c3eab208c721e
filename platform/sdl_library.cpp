/*
 * Resolves the SDL entry points at run time into one table, built once and shared by both
 * accessors. They differ only on failure: Sdl ends the run with the stored error, SdlIfLoadable
 * returns null.
 */
#include "platform/sdl_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/log.h"

namespace {

// The name the SDL 2 runtime package installs the library under.
constexpr const char* kSdlLibraryName = "libSDL2-2.0.so.0";

struct LoadResult {
    SdlLibrary functions{};
    bool loaded = false;
    std::string error;
};

LoadResult Load() {
    LoadResult result;
    void* handle = dlopen(kSdlLibraryName, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char* why = dlerror();
        result.error = std::string("cannot load ") + kSdlLibraryName + ": " + (why ? why : "unknown error");
        return result;
    }
// One missing function fails the whole load, so callers never meet a table with null entries. The
// return leaves Load itself, with loaded still false.
#define TW_SDL_RESOLVE(name)                                                                      \
    result.functions.name = reinterpret_cast<decltype(&::SDL_##name)>(dlsym(handle, "SDL_" #name)); \
    if (!result.functions.name) {                                                                 \
        result.error = std::string(kSdlLibraryName) + " lacks SDL_" #name;                         \
        return result;                                                                            \
    }
    TW_SDL_FUNCTIONS(TW_SDL_RESOLVE)
#undef TW_SDL_RESOLVE
    result.loaded = true;
    return result;
}

const LoadResult& Loaded() {
    // A failed load is remembered too and not tried again.
    static const LoadResult result = Load();  // thread-safe, once
    return result;
}

}  // namespace

const SdlLibrary& Sdl() {
    const LoadResult& result = Loaded();
    if (!result.loaded) FatalError("%s", result.error.c_str());
    return result.functions;
}

const SdlLibrary* SdlIfLoadable() {
    const LoadResult& result = Loaded();
    return result.loaded ? &result.functions : nullptr;
}
