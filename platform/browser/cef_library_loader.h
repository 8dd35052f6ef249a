// Loading of the framework library from the application bundle. Here nothing
// is loaded from disk: loading succeeds unless the driver makes it fail or the
// environment variable CEFSTUB_FRAMEWORK_MISSING is set (not empty, not "0"),
// and the library counts as loaded until the loader is destroyed.
#pragma once

class CefScopedLibraryLoader {
public:
    CefScopedLibraryLoader() = default;
    ~CefScopedLibraryLoader();
    CefScopedLibraryLoader(const CefScopedLibraryLoader&) = delete;
    CefScopedLibraryLoader& operator=(const CefScopedLibraryLoader&) = delete;

    // The main process's loading; false when the library cannot be loaded.
    bool LoadInMain();
    // A helper process's loading.
    bool LoadInHelper();

private:
    bool Load();
    bool loaded_ = false;
};
