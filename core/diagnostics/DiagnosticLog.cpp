#include "diagnostics/DiagnosticLog.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "base/Errors.h"
#include "base/Files.h"
#include "keys/DeviceProtection.h"
#include "keys/ProfileFile.h"
#include "store/Sqlite.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

std::shared_future<void> Ready() {
    std::promise<void> done;
    done.set_value();
    return done.get_future().share();
}

// The name of a foreign exception's type without namespace ("bad_alloc").
std::string ForeignName(const std::exception& failure) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(failure).name(), nullptr, nullptr, &status),
                                                std::free);
    std::string text = status == 0 && name ? name.get() : typeid(failure).name();
    if (const auto colon = text.rfind("::"); colon != std::string::npos) text.erase(0, colon + 2);
    return text;
}

// "tarnwick::Inbox::Go" of "void tarnwick::Inbox::Go(int) const": the qualified name without the return
// type and the parameters.
std::string QualifiedName(std::string_view spelled) {
    // GCC writes an unnamed namespace "{anonymous}", clang "(anonymous namespace)", whose parenthesis
    // would read as the start of the parameters: one spelling for both.
    std::string normal(spelled);
    constexpr std::string_view clangAnonymous = "(anonymous namespace)";
    for (auto at = normal.find(clangAnonymous); at != std::string::npos; at = normal.find(clangAnonymous))
        normal.replace(at, clangAnonymous.size(), "{anonymous}");
    const std::string_view function = normal;
    int depth = 0;
    std::size_t open = std::string_view::npos;
    for (std::size_t i = 0; i < function.size(); ++i) {
        if (function[i] == '<') ++depth;
        if (function[i] == '>') --depth;
        if (function[i] == '(' && depth == 0) {
            open = i;
            break;
        }
    }
    auto head = function.substr(0, open);
    depth = 0;
    for (std::size_t i = head.size(); i-- > 0;) {
        if (head[i] == '>') ++depth;
        if (head[i] == '<') --depth;
        if (head[i] == ' ' && depth == 0) {
            head = head.substr(i + 1);
            break;
        }
    }
    return std::string(head);
}

std::string Stem(std::string_view file) {
    if (const auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    if (const auto dot = file.find('.'); dot != std::string_view::npos) file = file.substr(0, dot);
    return std::string(file);
}

}  // namespace

std::string FailureKind(const std::exception& failure) {
    if (const auto* known = dynamic_cast<const Exception*>(&failure)) return std::string(known->name());
    return ForeignName(failure);
}

std::string RoundTripNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    const long offset = local.tm_gmtoff / 60;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}{}{:02}:{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       now.tv_nsec / 100, offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
}

std::string DiagnosticLog::MemberName(const std::source_location& where) {
    auto name = QualifiedName(where.function_name());
    if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

std::string DiagnosticLog::Location(const std::source_location& where) {
    const auto name = QualifiedName(where.function_name());
    constexpr std::string_view own = "tarnwick::";
    if (!std::string_view(name).starts_with(own) || std::string_view(name).starts_with("tarnwick::testing::"))
        return {};
    std::string qualified = name.substr(own.size());
    for (auto at = qualified.find("{anonymous}::"); at != std::string::npos; at = qualified.find("{anonymous}::"))
        qualified.erase(at, 13);
    std::string_view rest = qualified;
    // Inner namespaces and nested classes: keep only the declaring type and the method, as a free
    // function's declaring type use its file's name.
    std::string type, method;
    if (const auto colon = rest.rfind("::"); colon != std::string_view::npos) {
        method = rest.substr(colon + 2);
        auto scope = rest.substr(0, colon);
        if (const auto outer = scope.rfind("::"); outer != std::string_view::npos) scope.remove_prefix(outer + 2);
        type = scope;
    } else {
        method = rest;
        type = Stem(where.file_name());
    }
    return fmt::format(" at={}.{}:{}", type, method, where.line());
}

std::string DiagnosticLog::Describe(std::string_view event, std::exception_ptr failure, std::source_location caller,
                                    std::optional<std::string_view> detail) {
    auto line = fmt::format("{} {}:{}", event, MemberName(caller), caller.line());
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const SqliteException& sqlite) {
            line += fmt::format(" {} sqlite={}{}", sqlite.name(), sqlite.ExtendedCode(), Location(sqlite.where()));
        } catch (const Exception& known) {
            line += fmt::format(" {}{}{}", known.name(), known.detail(), Location(known.where()));
        } catch (const std::exception& foreign) {
            line += " " + FailureKind(foreign);
        } catch (...) {
            line += " Exception";
        }
    }
    if (detail) line += " message=" + SafeNotice(*detail);
    return line;
}

DiagnosticLog::DiagnosticLog(std::filesystem::path profile, DiagnosticWindow* window)
    : profile_(std::move(profile)), window_(window), tail_(Ready()) {}

DiagnosticLog::~DiagnosticLog() {
    writer_.Pause(false);
    try {
        writer_.Close();
    } catch (...) {
        // The writer's jobs keep their failures to themselves.
    }
}

void DiagnosticLog::Diagnostic(std::string_view event, std::exception_ptr failure,
                               std::optional<std::string_view> detail, std::source_location caller) {
    try {
        if (detail && !(window_ != nullptr && window_->Until())) detail.reset();
        auto text = fmt::format("{} pid={} {}", RoundTripNow(), ::getpid(), Describe(event, failure, caller, detail));
        const std::lock_guard guard(lock_);
        if (count_ >= kMaxWaiting) return;
        ++count_;
        auto done = std::make_shared<std::promise<void>>();
        tail_ = done->get_future().share();
        writer_.Post([this, text = std::move(text), done] {
            try {
                Write(text);
            } catch (...) {
                // A line that cannot be protected or written is lost.
            }
            {
                const std::lock_guard counted(lock_);
                --count_;
            }
            done->set_value();
        });
    } catch (const std::exception&) {
        // Logging never fails its caller.
    }
}

std::shared_future<void> DiagnosticLog::PendingDiagnostics() {
    const std::lock_guard guard(lock_);
    return tail_;
}

void DiagnosticLog::PauseWrites(bool paused) { writer_.Pause(paused); }

void DiagnosticLog::Write(const std::string& text) {
    // Asked here, on the writer, because it is a round trip on the session bus: without device protection
    // nothing is written.
    if (!DeviceProtection::Available()) return;
    const auto file = File();
    std::error_code error;
    CreatePrivateDirectories(file.parent_path(), error);
    if (std::filesystem::exists(file, error) && std::filesystem::file_size(file, error) > kRotateAbove && !error) {
        auto previous = file;
        previous += ".1";
        std::filesystem::rename(file, previous, error);
    }
    std::string_view trimmed = text;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
    const auto line = ProfileFile::Protect("diagnostic", trimmed) + "\n";
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write per line, so a line is never split by a write of another process into the same log.
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace tarnwick
