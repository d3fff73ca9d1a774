// Owners for Win32 handles and GDI objects, so that every path out of a routine closes them.
#pragma once

#include <windows.h>

// A kernel handle. Some APIs fail with NULL and others with INVALID_HANDLE_VALUE; both count
// as "nothing owned", so callers test valid() instead of remembering which one applies.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }

    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void reset() {
        if (valid()) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// A search begun with FindFirstFile, ended with FindClose.
class FindHandle {
public:
    explicit FindHandle(HANDLE search) : search_(search) {}
    ~FindHandle() {
        if (valid()) FindClose(search_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    bool valid() const { return search_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return search_; }

private:
    HANDLE search_;
};

// A hook set with SetWindowsHookEx, taken off again with UnhookWindowsHookEx.
class UniqueHook {
public:
    explicit UniqueHook(HHOOK hook) : hook_(hook) {}
    ~UniqueHook() { reset(); }
    UniqueHook(const UniqueHook&) = delete;
    UniqueHook& operator=(const UniqueHook&) = delete;
    bool valid() const { return hook_ != nullptr; }
    void reset() {
        if (hook_) UnhookWindowsHookEx(hook_);
        hook_ = nullptr;
    }

private:
    HHOOK hook_;
};

// A GDI object that this code created (pens, brushes, bitmaps, regions).
template <class T>
class GdiObject {
public:
    explicit GdiObject(T object) : object_(object) {}
    ~GdiObject() {
        if (object_) DeleteObject(object_);
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    T get() const { return object_; }
    operator T() const { return object_; }

private:
    T object_;
};

// Selects an object into a DC for one scope and puts the previous one back.
class ScopedSelect {
public:
    ScopedSelect(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~ScopedSelect() { SelectObject(dc_, previous_); }
    ScopedSelect(const ScopedSelect&) = delete;
    ScopedSelect& operator=(const ScopedSelect&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// A DC obtained with GetDC or GetWindowDC, released with ReleaseDC.
class WindowDC {
public:
    WindowDC(HWND window, HDC dc) : window_(window), dc_(dc) {}
    ~WindowDC() {
        if (dc_) ReleaseDC(window_, dc_);
    }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    operator HDC() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

// A memory DC with a bitmap: draw into it, then copy to the screen in one step. The bitmap is a
// 32-bit DIB section, which GDI draws into in the program's own memory; a bitmap compatible with
// the screen cost Wine's display driver three times as long to make, on every paint.
class OffscreenCanvas {
public:
    OffscreenCanvas(HDC target, int width, int height)
        : dc_(CreateCompatibleDC(target)),
          bitmap_(CreateCanvasBitmap(width > 0 ? width : 1, height > 0 ? height : 1)),
          select_(dc_, bitmap_.get()),
          width_(width),
          height_(height) {}
    ~OffscreenCanvas() = default;
    OffscreenCanvas(const OffscreenCanvas&) = delete;
    OffscreenCanvas& operator=(const OffscreenCanvas&) = delete;

    HDC dc() const { return dc_.get(); }
    void CopyTo(HDC target, int x = 0, int y = 0) const {
        BitBlt(target, x, y, width_, height_, dc_.get(), 0, 0, SRCCOPY);
    }

private:
    static HBITMAP CreateCanvasBitmap(int width, int height) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top-down, as the screen is
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    }
    struct MemoryDC {
        explicit MemoryDC(HDC dc) : dc_(dc) {}
        ~MemoryDC() {
            if (dc_) DeleteDC(dc_);
        }
        MemoryDC(const MemoryDC&) = delete;
        MemoryDC& operator=(const MemoryDC&) = delete;
        HDC get() const { return dc_; }
        operator HDC() const { return dc_; }
        HDC dc_;
    };
    MemoryDC dc_;
    GdiObject<HBITMAP> bitmap_;
    ScopedSelect select_;
    int width_;
    int height_;
};
