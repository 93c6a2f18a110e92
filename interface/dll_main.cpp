// interface/dll_main.cpp - the DLL entry point (Windows build only)
//
// Loading and unloading the library, and threads coming and going, need no
// work: every job's state is created by OutputOpen and lives in its own
// JobContext. The entry point therefore reports success for every
// notification (process and thread attach and detach).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
