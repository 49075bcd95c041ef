// The file version in the version resource of a module of this process.
#pragma once

#include <optional>
#include <string>

// "1.2.3" from the VERSIONINFO of the loaded module moduleName (for example
// L"Vorqa_Api.dll"); nothing when it is not loaded or carries no version.
std::optional<std::string> LoadedModuleVersion(const wchar_t* moduleName);

// The full path of the loaded module, or of this program for null.
std::wstring LoadedModulePath(const wchar_t* moduleName);
