#pragma once

// Buffers that start on a page. The kernel copies into a buffer that
// starts a few bytes past a page boundary, as malloc's do, several times
// slower on some processors (1 to 31 bytes past one, about 5x on Zen 3),
// so that what reads and writes files places its buffers by choice.
#include <cstddef>
#include <memory>
#include <new>

namespace jumble {

// A page on every system the library runs on, or a multiple of one.
constexpr std::size_t page_size = 4096;

struct PageBytesDelete {
    bool from_page = true;
    void operator()(unsigned char* bytes) const noexcept
    {
        if (from_page)
            ::operator delete[](bytes, std::align_val_t{page_size});
        else
            ::operator delete[](bytes);
    }
};

using PageBytes = std::unique_ptr<unsigned char[], PageBytesDelete>;

// `count` bytes, not filled, from a page boundary. Throws std::bad_alloc.
inline PageBytes page_bytes(std::size_t count)
{
    return PageBytes(static_cast<unsigned char*>(::operator new[](count, std::align_val_t{page_size})));
}

// `count` bytes, not filled, from a page boundary when they are a page or
// more, as the buffers that files are read into and written from are;
// fewer as new[] places them: the room of a short text costs a page less,
// and a call on 100 bytes about 100 ns less. Throws std::bad_alloc.
inline PageBytes buffer_bytes(std::size_t count)
{
    if (count >= page_size)
        return page_bytes(count);
    return PageBytes(new unsigned char[count], PageBytesDelete{false});
}

// Where text that `held` bytes begin (a word carried over) goes in a page
// buffer, with room for kernel_slack bytes before it: so that what is read
// after those bytes starts on a page.
constexpr std::size_t page_start_after(std::size_t held, std::size_t slack) noexcept
{
    return (slack + held + page_size - 1) / page_size * page_size - held;
}

} // namespace jumble
