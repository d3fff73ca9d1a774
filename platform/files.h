// Facts about a path on disk that the repair asks more than once.
#pragma once

// Whether path names an existing file; a folder of that name is not one.
bool IsFile(const char* path);
bool IsFile(const wchar_t* path);

// Whether two paths name the same file or folder on disk, however each is spelt: the same volume
// and the same index there. False where either cannot be opened.
bool SameFileOnDisk(const wchar_t* a, const wchar_t* b);
