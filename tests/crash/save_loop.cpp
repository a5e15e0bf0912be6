// Saves the suppression list and the templates into one folder over and over, the way the
// program does it: a start loads both files first, then every save replaces a whole file.
// Alternates between two complete contents until it is killed.
//
// Usage: korvante_save_loop <folder>
//
// Reports on stdout, one unbuffered byte at a time, so that a reader still gets every byte
// written before a SIGKILL: first what this start found in the suppression file and in the
// templates file ('0' no file, 'A' or 'B' one of the two contents, '?' anything else); then
// 's' after every committed suppression save and 't' after every committed templates save.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>

#include "crash/save_loop_contents.h"
#include "records/suppress_list.h"
#include "records/templates.h"

namespace {

void report(char c) {
    // A failed report only costs the reader some knowledge; the loop goes on.
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvante;
    using namespace korvante::testing;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const PhoneSet numbers[2] = {save_loop_numbers(0), save_loop_numbers(1)};
    const TemplateMap texts[2] = {save_loop_templates(0), save_loop_templates(1)};

    SuppressionSet suppress(folder / SUPPRESS_FILE);
    suppress.load();
    const bool had_numbers = std::filesystem::exists(suppress.file());
    const PhoneSet found_numbers = suppress.snapshot();
    const char numbers_found = !had_numbers                  ? '0'
                               : found_numbers == numbers[0] ? 'A'
                               : found_numbers == numbers[1] ? 'B'
                                                             : '?';
    TemplateFile templates(folder / MESSAGE_FILE);
    const bool had_texts = std::filesystem::exists(templates.path());
    const TemplateMap found_texts = templates.load();
    const char texts_found = !had_texts ? '0' : found_texts == texts[0] ? 'A' : found_texts == texts[1] ? 'B' : '?';
    report(numbers_found);
    report(texts_found);

    // add_and_save only ever adds, so the set is put back one number short of the content
    // and the last number goes through the program's own add-and-save path.
    PhoneSet short_of[2] = {numbers[0], numbers[1]};
    std::string last[2];
    for (int i = 0; i < 2; ++i) {
        last[i] = *short_of[i].rbegin();
        short_of[i].erase(std::prev(short_of[i].end()));
    }
    int next = numbers_found == 'A' ? 1 : 0;
    for (;;) {
        suppress.assign(short_of[next]);
        if (!suppress.add_and_save(last[next]).saved)
            return 1;
        report('s');
        if (!templates.save(texts[next]))
            return 1;
        report('t');
        next ^= 1;
    }
}
