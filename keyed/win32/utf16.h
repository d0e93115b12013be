// UTF-8 paths and text to and from the UTF-16 that Windows names files in.
// Internal to the Windows side of the platform layer.
#pragma once

#include <cstddef>
#include <string>

std::wstring widen(const char* utf8, size_t size);
std::wstring widen(const std::string& utf8);
std::string narrow(const wchar_t* wide);
