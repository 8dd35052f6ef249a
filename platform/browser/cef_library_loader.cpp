/*
 * Simulates loading the framework by setting one flag in the process-wide State, with the main and
 * helper entry points sharing the same path.
 */
#include "platform/browser/cef_library_loader.h"

#include <cstdlib>
#include <cstring>

#include "platform/browser/internal/report.h"
#include "platform/browser/internal/state.h"

CefScopedLibraryLoader::~CefScopedLibraryLoader() {
    // Only the loader that set the shared flag clears it; a second loader that was refused keeps
    // loaded_ false and leaves the first one's load in force.
    if (loaded_)
        cefstub::internal::State::Get().libraryLoaded = false;
}

bool CefScopedLibraryLoader::LoadInMain() {
    return Load();
}
bool CefScopedLibraryLoader::LoadInHelper() {
    return Load();
}

bool CefScopedLibraryLoader::Load() {
    cefstub::internal::State& s = cefstub::internal::State::Get();
    if (loaded_ || s.libraryLoaded) {
        cefstub::internal::Report("refused: the framework library is already loaded");
        return false;
    }
    // A whole process (an end-to-end test) simulates a missing framework
    // through the environment; in-process tests use the driver.
    const char* missing = std::getenv("CEFSTUB_FRAMEWORK_MISSING");
    if (s.libraryLoadFails || (missing && *missing && std::strcmp(missing, "0") != 0))
        return false;
    loaded_ = true;
    s.libraryLoaded = true;
    return true;
}
