#pragma once
/// busprobe's standard input and output. When standard input is a
/// terminal, lines are read with GNU readline (editing, history) under the
/// prompt "busprobe> ", and what is printed while a line is being typed
/// appears above it, the line being typed kept as it was; Ctrl-D ends the
/// session. Otherwise lines are read as they come (a script, a pipe) and
/// the end of the input only stops the reading: the bus goes on being
/// printed until the program ends otherwise.
///
/// Threads: everything on the thread that runs GLib's default main
/// context; on_line and on_end run from that loop.

#include <glib.h>

#include <functional>
#include <string>

namespace Console {

class console {
public:
    /// Reads standard input from the default main context: on_line gets
    /// each line without its line end; on_end runs once at Ctrl-D on a
    /// terminal. With `read_input` false, standard input is not read.
    console(bool read_input, std::function<void(const std::string&)> on_line, std::function<void()> on_end);
    ~console();
    console(const console&) = delete;
    console& operator=(const console&) = delete;

    /// One line (a line end is added) on standard output, flushed.
    void print(const std::string& line);
    /// One line on standard error, flushed.
    void complain(const std::string& line);

    /// Whether lines are read from a terminal.
    bool interactive() const { return interactive_; }

private:
    void print_to(std::FILE* stream, const std::string& line);
    static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data);
    static void on_readline(char* line);

    std::function<void(const std::string&)> on_line_;
    std::function<void()> on_end_;
    bool interactive_ = false;
    GIOChannel* channel_ = nullptr;
    guint watch_ = 0;
};

}  // namespace Console
