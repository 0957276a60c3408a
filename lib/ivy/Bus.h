#pragma once
/// What the message layer needs of the bus, behind one small interface:
/// bind an expression, unbind it, send a line. Two implementations: the
/// real Ivy agent (ivy/Agent.h) and LocalBus below, an in-process bus
/// without sockets for tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ivy {

/// A handle of one binding: 0, 1, 2, ... in order of creation, never
/// reused by the same bus object.
using BindingId = int;

/// Another agent on the bus, as callbacks see it.
struct Peer {
    /// Unique among the peers one bus object has seen; never reused.
    std::uint64_t id = 0;
    /// Its application name.
    std::string name;
    /// Its agent id when it is known (from its discovery datagram), else
    /// empty.
    std::string agent_id;
    /// Its IPv4 address, dotted ("127.0.0.1"); empty on a LocalBus.
    std::string host;
    /// The TCP port on which it accepts peers; 0 on a LocalBus.
    std::uint16_t port = 0;
};

/// Called for each line that matched a binding: the peer that sent it and
/// the captured groups, in the order of their opening parentheses (a
/// group that took no part in the match is empty text).
using MessageCallback = std::function<void(const Peer& from, const std::vector<std::string>& groups)>;

/// The bus as the message layer sees it. All calls, and all callbacks, on
/// one thread (see each implementation); bind, unbind and send may be
/// called from inside a callback.
class Bus {
public:
    virtual ~Bus() = default;

    /// Binds a PCRE2 expression (case-sensitive, searched anywhere in the
    /// line): callback runs for every line of another agent that matches,
    /// until unbind. Raises errors::InvalidArgument with the text
    /// "Ivy.bind: <compiler's message> at offset <n>" when it does not
    /// compile; nothing is bound then.
    virtual BindingId bind(std::string_view expression, MessageCallback callback) = 0;

    /// Removes a binding; no callback of it runs afterwards. An id that is
    /// not bound (any more) is ignored.
    virtual void unbind(BindingId id) = 0;

    /// Sends one line to every other agent whose expressions match it;
    /// returns how many agents received it. Raises errors::InvalidArgument
    /// with the text "Ivy.send: a line may not hold a line end, STX or ETX"
    /// when the line holds '\n', \x02 or \x03; nothing is sent then.
    virtual int send(std::string_view line) = 0;
};

/// The text of the error raised by send() for a line that cannot be framed.
inline constexpr const char* unframable_line_text = "Ivy.send: a line may not hold a line end, STX or ETX";

class LocalBus;

/// The meeting point of LocalBus objects: the in-process bus. Not
/// thread-safe; outlives its buses.
class LocalHub {
public:
    LocalHub() = default;
    LocalHub(const LocalHub&) = delete;
    LocalHub& operator=(const LocalHub&) = delete;

private:
    friend class LocalBus;
    std::vector<LocalBus*> members_;
    std::uint64_t next_peer_id_ = 1;
};

/// One agent of an in-process bus. send() matches the line, at once and
/// on the caller's thread, against the bindings of every other LocalBus of
/// the hub (in the order they joined, each one's bindings in order of
/// creation) and calls the matching callbacks before it returns; a bus
/// never receives its own lines. A callback may bind, unbind and send
/// (delivery nests); it must not destroy a LocalBus.
class LocalBus : public Bus {
public:
    LocalBus(LocalHub& hub, std::string name);
    ~LocalBus() override;
    LocalBus(const LocalBus&) = delete;
    LocalBus& operator=(const LocalBus&) = delete;

    BindingId bind(std::string_view expression, MessageCallback callback) override;
    void unbind(BindingId id) override;
    int send(std::string_view line) override;

    /// How this bus appears to the others.
    const Peer& self() const { return self_; }

private:
    struct Binding;
    LocalHub& hub_;
    Peer self_;
    std::vector<std::shared_ptr<Binding>> bindings_;
};

}  // namespace ivy
