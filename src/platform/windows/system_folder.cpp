/*
 * Queries the needed size, then fetches the system directory path; a failed or too-small second
 * call yields an empty path.
 */
#include "platform/system_folder.h"

#include <windows.h>

#include <string>

namespace zandivo::platform {

std::filesystem::path systemFolder() {
    const UINT size = GetSystemDirectoryW(nullptr, 0);
    std::wstring folder(size, L'\0');
    const UINT length = GetSystemDirectoryW(folder.data(), size);
    folder.resize(length < size ? length : 0);
    return folder;
}

} // namespace zandivo::platform
