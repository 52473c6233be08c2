#pragma once

#include <filesystem>

namespace zandivo::platform {

// Windows only: the folder of the system's own programs (System32), where reg.exe and
// netsh.exe live. They are run by their full path there, since a bare name would be searched in
// the program's own folder first. Linux finds its tools on the PATH and has no counterpart.
std::filesystem::path systemFolder();

} // namespace zandivo::platform
