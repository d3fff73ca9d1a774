// Facts about a path on disk that the repair asks more than once.
#pragma once

// Whether path names an existing file; a folder of that name is not one.
bool IsFile(const char* path);
bool IsFile(const wchar_t* path);
