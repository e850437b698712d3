// Facts about the computer and the program for the update record: who runs
// which program where. Texts are UTF-8; empty when the system does not tell.
#pragma once

#include <string>

namespace platform {

// The program's own file.
std::string ProgramPath();
// The operating system with its version and build ("Linux 6.1.0-13-amd64 #1 SMP ...",
// "Windows 10.0.19045").
std::string SystemVersion();
std::string ComputerName();
std::string UserName();
// Minutes east of UTC at the moment (local time minus UTC).
int UtcOffsetMinutes();
// The file of the loaded library that holds the code at `address`.
std::string ModulePathOf(const void* address);
// The file version of a Windows executable or library ("1.2.3.4"); empty
// elsewhere and for a file without one.
std::string FileVersion(const std::string& path);

}  // namespace platform
