#pragma once

// Bytes placed against a page that may not be touched, so that any read
// past their end (or before their start) faults at once, where ordinary
// memory would let it pass unseen.
#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <string_view>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

class GuardedBytes {
public:
    enum class Guard { after, before };

    // A copy of `bytes` that ends right where a guard page starts, or with
    // Guard::before, starts right where one ends. Either way the other side
    // has a guard page too, further off.
    GuardedBytes(std::string_view bytes, Guard guard)
    {
        const std::size_t page = page_size();
        const std::size_t pages = (bytes.size() + page - 1) / page;
        size_ = (pages + 2) * page;
        base_ = static_cast<char*>(map(size_));
        protect(base_, page);
        protect(base_ + (pages + 1) * page, page);
        data_ = guard == Guard::after ? base_ + (pages + 1) * page - bytes.size() : base_ + page;
        if (!bytes.empty())
            std::memcpy(data_, bytes.data(), bytes.size());
        view_ = {data_, bytes.size()};
    }
    ~GuardedBytes() { unmap(base_, size_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    std::string_view view() const { return view_; }
    std::span<char> writable() { return {data_, view_.size()}; }
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(data_); }

private:
#ifdef _WIN32
    static std::size_t page_size()
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
    }
    static void* map(std::size_t size)
    {
        void* memory = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (memory == nullptr)
            throw std::bad_alloc();
        return memory;
    }
    static void protect(char* at, std::size_t size)
    {
        DWORD old;
        if (!VirtualProtect(at, size, PAGE_NOACCESS, &old))
            throw std::runtime_error("cannot protect a guard page");
    }
    static void unmap(char* at, std::size_t) { VirtualFree(at, 0, MEM_RELEASE); }
#else
    static std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
    static void* map(std::size_t size)
    {
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        return memory;
    }
    static void protect(char* at, std::size_t size)
    {
        if (mprotect(at, size, PROT_NONE) != 0)
            throw std::runtime_error("cannot protect a guard page");
    }
    static void unmap(char* at, std::size_t size) { munmap(at, size); }
#endif

    char* base_ = nullptr;
    std::size_t size_ = 0;
    char* data_ = nullptr;
    std::string_view view_;
};
