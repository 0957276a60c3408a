/*
 * Stamps lines with the time, passes them to an output and queues them until a reader takes them.
 * Text comes in whole through line(), or in pieces through a Tee, which gathers characters up to a
 * newline; both ways end in keep(). lock_ guards the queue and the list of tees, but not the
 * writes to the output and echo streams.
 */
#include "decision/console/Mission_log.h"

#include <cctype>
#include <streambuf>

#include "log/Logger.h"

namespace Mission_log {

/// The stream buffer of a tee: gathers a line, then hands it on whole.
class Log::Tee : public std::streambuf {
public:
    Tee(Log& log, std::ostream& echo) : log_(log), echo_(echo), stream_(this) {}
    std::ostream& stream() { return stream_; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        pending_ += ch;
        if (ch == '\n')
            hand_on();
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i)
            overflow(traits_type::to_int_type(s[i]));
        return n;
    }

private:
    void hand_on() {
        echo_ << pending_ << std::flush;
        // Never empty here: overflow() calls hand_on() right after it has appended the newline.
        pending_.pop_back();  // the newline
        log_.keep(has_time_stamp(pending_) ? pending_ : Logger::timestamp() + " " + pending_);
        pending_.clear();
    }

    Log& log_;
    std::ostream& echo_;
    std::ostream stream_;
    std::string pending_;
};

bool has_time_stamp(std::string_view line) {
    static constexpr std::string_view shape = "00:00:00.000 ";
    if (line.size() < shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // isdigit() is undefined for a negative char, which a byte above 127 can be, hence the
        // cast.
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (shape[i] == '0' ? !digit : line[i] != shape[i])
            return false;
    }
    return true;
}

Log::Log(std::ostream& out) : out_(out) {}
Log::~Log() = default;

void Log::line(std::string_view tag, std::string_view text) {
    const std::string line = Logger::timestamp() + " [" + std::string(tag) + "] " + std::string(text);
    out_ << line + "\n" << std::flush;
    keep(line);
}

std::ostream& Log::tee(std::ostream& echo) {
    std::lock_guard held(lock_);
    // Held by pointer, so that the stream handed out stays where it is when tees_ grows.
    tees_.push_back(std::make_unique<Tee>(*this, echo));
    return tees_.back()->stream();
}

void Log::keep(std::string line) {
    std::lock_guard held(lock_);
    kept_.push_back(std::move(line));
    // With 2000 lines kept, the 2001st pushes out the oldest.
    while (kept_.size() > kept_lines)
        kept_.pop_front();
}

std::vector<std::string> Log::take() {
    std::lock_guard held(lock_);
    std::vector<std::string> lines(kept_.begin(), kept_.end());
    kept_.clear();
    return lines;
}

}  // namespace Mission_log
