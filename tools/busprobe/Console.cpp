#include "busprobe/Console.h"

#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace Console {

namespace {

constexpr const char* prompt = "busprobe> ";

/// The console that readline's line callback belongs to (readline has one
/// global state, so there is at most one interactive console).
console* reading = nullptr;

}  // namespace

console::console(bool read_input, std::function<void(const std::string&)> on_line, std::function<void()> on_end)
    : on_line_(std::move(on_line)), on_end_(std::move(on_end)) {
    if (!read_input)
        return;
    // Background jobs of a shell with job control do not own the terminal:
    // reading it would stop them, so they read nothing.
    interactive_ = isatty(STDIN_FILENO);
    const pid_t foreground = interactive_ ? tcgetpgrp(STDIN_FILENO) : -1;
    if (foreground != -1 && foreground != getpgrp()) {
        interactive_ = false;
        return;
    }
    channel_ = g_io_channel_unix_new(STDIN_FILENO);
    if (interactive_) {
        reading = this;
        rl_catch_signals = 0;  // SIGINT and SIGTERM are the main loop's (they end busprobe)
        rl_callback_handler_install(prompt, on_readline);
        rl_bind_key('\t', rl_insert);  // a tab is text of the line, not a file name to complete
    } else {
        g_io_channel_set_encoding(channel_, nullptr, nullptr);  // bytes as they are
        // A line written in pieces never blocks the loop: it is read whole.
        g_io_channel_set_flags(channel_, G_IO_FLAG_NONBLOCK, nullptr);
    }
    watch_ = g_io_add_watch(channel_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, this);
}

console::~console() {
    if (watch_ != 0)
        g_source_remove(watch_);
    if (channel_ != nullptr)
        g_io_channel_unref(channel_);
    if (interactive_) {
        rl_callback_handler_remove();
        std::fputs("\n", stdout);
        std::fflush(stdout);
        reading = nullptr;
    }
}

void console::print(const std::string& line) { print_to(stdout, line); }

void console::complain(const std::string& line) { print_to(stderr, line); }

void console::print_to(std::FILE* stream, const std::string& line) {
    if (!interactive_ || watch_ == 0) {
        std::fputs((line + "\n").c_str(), stream);
        std::fflush(stream);
        return;
    }
    // Above the line being typed, which is then drawn again as it was.
    char* typed = rl_copy_text(0, rl_end);
    const int point = rl_point;
    rl_save_prompt();
    rl_replace_line("", 0);
    rl_redisplay();
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
    rl_restore_prompt();
    rl_replace_line(typed, 0);
    rl_point = point;
    rl_redisplay();
    std::free(typed);
}

gboolean console::on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
    auto* self = static_cast<console*>(data);
    if (self->interactive_) {
        if (condition & (G_IO_HUP | G_IO_ERR) && !(condition & G_IO_IN)) {
            self->watch_ = 0;
            if (self->on_end_)
                self->on_end_();
            return G_SOURCE_REMOVE;
        }
        rl_callback_read_char();
        return G_SOURCE_CONTINUE;
    }
    gchar* text = nullptr;
    gsize length = 0;
    gsize terminator = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, &terminator, nullptr);
    if (status == G_IO_STATUS_NORMAL && text != nullptr) {
        const std::string line(text, terminator);
        g_free(text);
        self->on_line_(line);
        return G_SOURCE_CONTINUE;
    }
    g_free(text);
    if (status == G_IO_STATUS_AGAIN)
        return G_SOURCE_CONTINUE;
    self->watch_ = 0;  // end of the input, or an error: no more reading
    return G_SOURCE_REMOVE;
}

void console::on_readline(char* line) {
    console* self = reading;
    if (self == nullptr)
        return;
    if (line == nullptr) {
        // Ctrl-D: the end of the session.
        if (self->on_end_)
            self->on_end_();
        return;
    }
    const std::string text(line);
    std::free(line);
    if (!text.empty())
        add_history(text.c_str());
    self->on_line_(text);
}

}  // namespace Console
