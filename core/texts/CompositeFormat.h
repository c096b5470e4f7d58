#pragma once
// Composite formatting of texts: format items "{index[,alignment][:format]}", "{{" and "}}" for braces,
// with the culture of one of the six interface languages. Numbers take "N", "F", "D", "P" and "X" with an
// optional precision; times take the standard letters ("d", "D", "t", "T", "g", "G", "f", "F", "s", "o")
// or a custom pattern such as "HH:mm" or "yyyy-MM-dd".
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tarnwick {

// A wall-clock time of the user's zone, formatted as it is (no zone conversion).
using LocalTime = std::chrono::local_time<std::chrono::milliseconds>;

class FormatArg {
public:
    FormatArg(std::string_view text) : value_(std::string(text)) {}
    FormatArg(const std::string& text) : value_(text) {}
    FormatArg(const char* text) : value_(std::string(text)) {}
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
    FormatArg(I number) : value_(static_cast<std::int64_t>(number)) {}
    FormatArg(double number) : value_(number) {}
    FormatArg(LocalTime time) : value_(time) {}

    // The argument written with its format text (empty for none) in the language's culture.
    std::string Format(std::string_view format, int language) const;

private:
    std::variant<std::string, std::int64_t, double, LocalTime> value_;
};

// FormatException for an unclosed or malformed item, or an index past the arguments.
std::string Compose(std::string_view format, std::span<const FormatArg> args, int language);

// The ICU locale name of a language's culture: fr_CH, en_GB, it_CH, de_CH, es_ES, pt_PT.
const char* CultureOf(int language);

}  // namespace tarnwick
