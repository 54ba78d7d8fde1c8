#include "driver.hpp"

#include <string_view>

#include "file_streams.hpp"
#include "random_source.hpp"
#include "word_loop.hpp"

namespace jumble {

namespace {

// Windows-1251 bytes, written as they stand.
// "Ошибка открытия входного файла."
constexpr std::string_view input_open_message =
    "\xCE\xF8\xE8\xE1\xEA\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xFF \xE2\xF5\xEE\xE4\xED\xEE\xE3\xEE "
    "\xF4\xE0\xE9\xEB\xE0.\n";
// "Ошибка открытия выходного файла."
constexpr std::string_view output_open_message =
    "\xCE\xF8\xE8\xE1\xEA\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xFF \xE2\xFB\xF5\xEE\xE4\xED\xEE\xE3\xEE "
    "\xF4\xE0\xE9\xEB\xE0.\n";
// "Ошибка записи выходного файла."
constexpr std::string_view output_write_message =
    "\xCE\xF8\xE8\xE1\xEA\xE0 \xE7\xE0\xEF\xE8\xF1\xE8 \xE2\xFB\xF5\xEE\xE4\xED\xEE\xE3\xEE "
    "\xF4\xE0\xE9\xEB\xE0.\n";
// "Ошибка чтения входного файла."
constexpr std::string_view input_read_message =
    "\xCE\xF8\xE8\xE1\xEA\xE0 \xF7\xF2\xE5\xED\xE8\xFF \xE2\xF5\xEE\xE4\xED\xEE\xE3\xEE "
    "\xF4\xE0\xE9\xEB\xE0.\n";

} // namespace

ExitStatus convert_files(std::FILE* messages)
{
    const auto report = [messages](std::string_view message) {
        std::fwrite(message.data(), 1, message.size(), messages);
    };
    const char* const input_name = "input.txt";
    const char* const output_name = "output.txt";

    // The output is created or emptied before the input is checked, so that
    // a missing input.txt still leaves an empty output.txt, never the output
    // of an earlier run: users rely on that order.
    InputFile input(input_name);
    // Truncating a file that is also the input would destroy the input.
    const bool one_file = same_file(input_name, output_name);
    OutputFile output = one_file ? OutputFile() : OutputFile(output_name);
    if (!input.is_open()) {
        report(input_open_message);
        return ExitStatus::input_not_opened;
    }
    if (!output.is_open()) {
        report(output_open_message);
        return ExitStatus::output_not_opened;
    }

    const ConversionResult result = convert_words(input, output, RandomSource());
    if (result.read_failed)
        report(input_read_message);
    if (result.write_failed)
        report(output_write_message);
    if (result.read_failed)
        return ExitStatus::input_not_read;
    if (result.write_failed)
        return ExitStatus::output_not_written;
    return ExitStatus::converted;
}

} // namespace jumble
