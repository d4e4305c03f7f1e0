/*
 * Reads and serves the X clipboard selection from one thread that uses the connection. The public
 * methods wrap their work in a function, which call queues under a mutex and announces through an
 * eventfd; run takes turns between X events and queued work while the caller waits for the result
 * with a timeout. Reading asks the owning program to convert the selection into a property of a
 * small input-only window; writing keeps the text in memory and answers requests as they come.
 * While a work item waits for one event, waitFor handles the others, so requests are still served
 * during a read.
 */
#include "platform/x11/x11_clipboard.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/unique_fd.hpp"
#include "platform/x11/x11_handles.hpp"

namespace orvia {

namespace {

using Clock = UptimeClock;

// How long a call waits for the clipboard's thread, and a read for the
// program that owns the selection.
constexpr auto callTimeout = std::chrono::seconds(5);
// Bounds a single wait, not a whole read: every piece of an incremental transfer gets the full
// time again.
constexpr auto conversionTimeout = std::chrono::seconds(2);
// More than the Controls ever send; a longer text is cut here (and then
// refused as too large).
constexpr std::size_t maximumReadBytes = 1024 * 1024;

using EventHandle = XcbEventHandle;

// The top bit marks events sent by another client through SendEvent, as a selection's owner does
// with its SelectionNotify: 159 becomes 31, XCB_SELECTION_NOTIFY.
std::uint8_t kindOf(const xcb_generic_event_t* event) { return event->response_type & ~0x80; }

}  // namespace

// Once the constructor has started the thread, the connection, the window and the owned text
// belong to that thread. Other threads reach them only by posting work, until the destructor has
// joined it.
class X11Clipboard::Owner {
public:
    explicit Owner(const std::optional<std::string>& display) {
        connection_.reset(xcb_connect(display ? display->c_str() : nullptr, nullptr));
        if (xcb_connection_has_error(connection_.get())) {
            throw std::runtime_error("Cannot connect to the X display for the clipboard.");
        }
        auto* c = connection_.get();
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window_ = xcb_generate_id(c);
        // Without this mask no PropertyNotify arrives, and both serverTime and incremental
        // transfers would run into their deadlines.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        clipboard_ = atom("CLIPBOARD");
        targets_ = atom("TARGETS");
        timestamp_ = atom("TIMESTAMP");
        utf8_ = atom("UTF8_STRING");
        string_ = XCB_ATOM_STRING;
        text_ = atom("TEXT");
        plain_ = atom("text/plain");
        plainUTF8_ = atom("text/plain;charset=utf-8");
        uriList_ = atom("text/uri-list");
        incr_ = atom("INCR");
        transfer_ = atom("ORVIA_CLIPBOARD");
        clock_ = atom("ORVIA_CLOCK");
        xcb_flush(c);
        // The server gives its limit in units of four bytes, and some room is kept for the
        // request's header: 65535 units are 262140 bytes, which leaves 261116 for text. The
        // comparison keeps the unsigned subtraction from wrapping.
        const auto limit = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
        maximumServedBytes_ = limit > 1024 ? limit - 1024 : 0;
        wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_.valid()) throw std::runtime_error("Cannot create the clipboard's wake-up.");
        // Started last, because run uses the connection, the atoms and the eventfd without a lock.
        // The throws above come before it, so no running thread is left behind by a failed
        // construction.
        thread_ = std::thread([this] { run(); });
    }

    ~Owner() {
        // The flag is set by a work item, hence on the thread that reads it, and needs no lock.
        // Work queued earlier still runs first, and the window is destroyed only after the join,
        // when nothing else uses the connection.
        post([this] { stopping_ = true; });
        thread_.join();
        xcb_destroy_window(connection_.get(), window_);
        xcb_flush(connection_.get());
    }

    // Runs `work` on the clipboard's thread and gives its result, or
    // `otherwise` when it does not finish in time.
    template <class R>
    R call(std::function<R()> work, R otherwise) {
        // Shared with the queued item, since a caller that timed out leaves while the item may
        // still run and set the value. For the same reason the work must own what it uses and not
        // refer to the caller's locals. Calling this from the clipboard's thread would make it
        // wait for itself.
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        post([promise, work = std::move(work)] { promise->set_value(work()); });
        // Giving up does not cancel the work: it stays queued or goes on running, and its result
        // is dropped.
        if (future.wait_for(callTimeout) != std::future_status::ready) return otherwise;
        return future.get();
    }

    // --- on the clipboard's thread

    std::optional<std::string> read(PasteboardType type) {
        // Text of our own is answered from memory without a conversion; it is never a link, so a
        // url read gives none.
        if (owned_) return type == PasteboardType::plainText ? owned_ : std::nullopt;
        // Tried in order until one conversion succeeds, with the UTF-8 forms first because STRING
        // cannot hold every character.
        const std::vector<xcb_atom_t> targets =
            type == PasteboardType::plainText ? std::vector<xcb_atom_t>{utf8_, plainUTF8_, string_}
                                              : std::vector<xcb_atom_t>{uriList_};
        for (const auto target : targets) {
            xcb_atom_t dataType = XCB_ATOM_NONE;
            auto data = convert(target, dataType);
            if (!data) continue;
            if (type == PasteboardType::url) return links(*data);
            // Text of the type STRING is ISO 8859-1 by the X convention,
            // whichever target was asked for.
            if (dataType == string_) return unicode::latin1ToUtf8(*data);
            return data;
        }
        return std::nullopt;
    }

    bool own(const std::string& text) {
        // Fetched before owned_ is set, because the wait inside may handle a SelectionClear for an
        // earlier ownership, which would wipe the new text.
        const auto time = serverTime();
        if (!time) return false;
        owned_ = text;
        xcb_set_selection_owner(connection_.get(), window_, clipboard_, *time);
        // The server ignores a change whose time is older than the selection's last one and
        // reports no error, so only asking for the owner shows whether it took effect.
        XcbReplyHandle<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
            connection_.get(), xcb_get_selection_owner(connection_.get(), clipboard_), nullptr));
        if (!reply || reply->owner != window_) {
            owned_.reset();
            return false;
        }
        return true;
    }

    bool disown() {
        if (!owned_) return true;
        // Dropped before the wait in serverTime, so that requests handled meanwhile are already
        // refused.
        owned_.reset();
        const auto time = serverTime();
        xcb_set_selection_owner(connection_.get(), XCB_NONE, clipboard_,
                                time.value_or(static_cast<xcb_timestamp_t>(XCB_CURRENT_TIME)));
        xcb_flush(connection_.get());
        return true;
    }

private:
    // Waits for the server's reply, so each name costs a round trip.
    xcb_atom_t atom(const char* name) {
        XcbReplyHandle<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection_.get(), xcb_intern_atom(connection_.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    void post(std::function<void()> work) {
        {
            // The item is queued before the eventfd is written, so a thread woken by the write
            // finds it. The lock ends before the write.
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    }

    void run() {
        auto* c = connection_.get();
        while (!stopping_ && !xcb_connection_has_error(c)) {
            while (auto event = EventHandle(xcb_poll_for_event(c))) handle(event.get());
            std::deque<std::function<void()>> work;
            {
                std::lock_guard lock(mutex_);
                // Taken as a whole so that the items run without the lock; one of them may wait
                // for seconds, and post must not block that long.
                work.swap(work_);
            }
            for (auto& item : work) item();
            xcb_flush(c);
            if (stopping_) break;
            pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) {
                // Reading resets the counter, so several posts may end in one wake-up; that is
                // enough because each round takes the entire queue.
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(wake_.get(), &count, sizeof count);
            }
        }
        if (xcb_connection_has_error(c)) log_.error("The X display's connection was lost; the clipboard is gone.");
        // Calls that still wait are answered by their timeout.
        while (!stopping_) {
            // Queued work still runs without a connection: waitFor then returns nothing at once,
            // so a conversion fails without using up its deadline, and the destructor's item can
            // still set stopping_.
            std::deque<std::function<void()>> work;
            {
                std::lock_guard lock(mutex_);
                work.swap(work_);
            }
            for (auto& item : work) item();
            pollfd fd{wake_.get(), POLLIN, 0};
            ::poll(&fd, 1, -1);
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(wake_.get(), &count, sizeof count);
        }
    }

    // Waits for an event that `wanted` accepts, handling every other one,
    // until `deadline`.
    template <class Wanted>
    EventHandle waitFor(Wanted wanted, Clock::time_point deadline) {
        auto* c = connection_.get();
        // Requests are only buffered until now; without the flush the server would not see the one
        // whose answer is awaited.
        xcb_flush(c);
        for (;;) {
            // Events already read into xcb's own queue do not make the descriptor readable, so the
            // queue is emptied before sleeping.
            while (auto event = EventHandle(xcb_poll_for_event(c))) {
                if (wanted(event.get())) return event;
                handle(event.get());
            }
            if (xcb_connection_has_error(c)) return nullptr;
            // Rounded down to whole milliseconds, so less than one left counts as expired.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return nullptr;
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left));
        }
    }

    // The server's time now, by a change of a property of our own.
    std::optional<xcb_timestamp_t> serverTime() {
        // Appending zero bytes leaves the value as it is, yet the server still sends a
        // PropertyNotify that carries its time.
        xcb_change_property(connection_.get(), XCB_PROP_MODE_APPEND, window_, clock_, XCB_ATOM_STRING, 8, 0, nullptr);
        auto event = waitFor(
            [this](xcb_generic_event_t* e) {
                if (kindOf(e) != XCB_PROPERTY_NOTIFY) return false;
                auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
                return notify->window == window_ && notify->atom == clock_;
            },
            Clock::now() + conversionTimeout);
        if (!event) return std::nullopt;
        return reinterpret_cast<xcb_property_notify_event_t*>(event.get())->time;
    }

    // The selection's data as `target`, from the program that owns it.
    // The selection's value as `target`; `dataType` is the type the owner
    // gave it.
    std::optional<std::string> convert(xcb_atom_t target, xcb_atom_t& dataType) {
        auto* c = connection_.get();
        // Clears what an earlier transfer may have left, such as a value too long for takeProperty
        // to read to its end.
        xcb_delete_property(c, window_, transfer_);
        xcb_convert_selection(c, window_, clipboard_, target, transfer_, XCB_CURRENT_TIME);
        const auto deadline = Clock::now() + conversionTimeout;
        auto event = waitFor(
            [this](xcb_generic_event_t* e) {
                if (kindOf(e) != XCB_SELECTION_NOTIFY) return false;
                auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(e);
                return notify->requestor == window_ && notify->selection == clipboard_;
            },
            deadline);
        if (!event) return std::nullopt;
        auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
        // The owner refuses a target by naming no property; read then tries the next one.
        if (notify->property == XCB_ATOM_NONE) return std::nullopt;
        xcb_atom_t type = XCB_ATOM_NONE;
        auto data = takeProperty(type);
        if (!data) return std::nullopt;
        dataType = type;
        // For INCR the property held only an announcement, and its deletion in takeProperty tells
        // the owner to send the first piece.
        if (type != incr_) return data;

        // Incremental transfer: each new value of the property is the next
        // piece, until an empty one.
        std::string whole;
        for (;;) {
            auto piece = waitFor(
                [this](xcb_generic_event_t* e) {
                    if (kindOf(e) != XCB_PROPERTY_NOTIFY) return false;
                    auto* changed = reinterpret_cast<xcb_property_notify_event_t*>(e);
                    // Our own deletions raise PropertyNotify as well; the state tells them from a
                    // new piece.
                    return changed->window == window_ && changed->atom == transfer_ &&
                           changed->state == XCB_PROPERTY_NEW_VALUE;
                },
                Clock::now() + conversionTimeout);
            if (!piece) return std::nullopt;
            auto chunk = takeProperty(type);
            if (!chunk) return std::nullopt;
            if (chunk->empty()) return whole;
            // The announcement's type was INCR; the text's real type comes with the pieces, and
            // read needs it to recognise ISO 8859-1.
            dataType = type;
            whole += *chunk;
            if (whole.size() > maximumReadBytes) {
                // Enough to know it is too large; the owner gives up by itself.
                xcb_delete_property(c, window_, transfer_);
                return whole;
            }
        }
    }

    // Reads and deletes the transfer property.
    std::optional<std::string> takeProperty(xcb_atom_t& type) {
        auto* c = connection_.get();
        // The length counts units of four bytes: 1048576 / 4 + 1 = 262145 units, or 1048580 bytes,
        // so a text over the limit also comes back longer than the limit. The server deletes the
        // property only when it was read to its end.
        XcbReplyHandle<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 1, window_, transfer_, XCB_GET_PROPERTY_TYPE_ANY, 0, maximumReadBytes / 4 + 1),
            nullptr));
        if (!reply) return std::nullopt;
        type = reply->type;
        const auto length = xcb_get_property_value_length(reply.get());
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return std::string(bytes, bytes + length);
    }

    // Turns a text/uri-list into one link a line: "# x\r\na\r\nb\r\n" becomes "a\nb". A list of
    // nothing but comments gives an empty string, not none.
    static std::string links(const std::string& list) {
        std::string out;
        std::size_t start = 0;
        while (start < list.size()) {
            auto end = list.find('\n', start);
            // A last line without a line feed runs to the end of the list; start then lies past it
            // and the loop ends.
            if (end == std::string::npos) end = list.size();
            std::string line = list.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line.front() == '#') continue;
            if (!out.empty()) out += '\n';
            out += line;
        }
        return out;
    }

    void handle(xcb_generic_event_t* event) {
        switch (kindOf(event)) {
            case XCB_SELECTION_REQUEST:
                serve(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                break;
            case XCB_SELECTION_CLEAR: {
                auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
                // Another program took the selection, so later reads have to ask that program.
                if (clear->selection == clipboard_) owned_.reset();
                break;
            }
            default:
                // Errors (response type 0) of requests about other programs'
                // windows, which may be gone, need no answer.
                break;
        }
    }

    void serve(const xcb_selection_request_event_t& request) {
        auto* c = connection_.get();
        // Obsolete clients name no property: the target is used.
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        bool served = false;
        if (request.selection == clipboard_ && owned_) {
            if (request.target == targets_) {
                const xcb_atom_t offered[] = {targets_, timestamp_, utf8_, plainUTF8_, plain_, text_, string_};
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                    sizeof offered / sizeof offered[0], offered);
                served = true;
            } else if (request.target == timestamp_) {
                const std::uint32_t time = XCB_CURRENT_TIME;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1,
                                    &time);
                served = true;
            } else if (request.target == string_) {
                // ISO 8859-1 by the X convention: text beyond it is offered
                // only in the UTF-8 forms.
                const auto latin1 = unicode::utf8ToLatin1(*owned_);
                // The text goes out in a single request, so one that does not fit is refused.
                if (latin1 && latin1->size() <= maximumServedBytes_) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_STRING, 8,
                                        static_cast<std::uint32_t>(latin1->size()), latin1->data());
                    served = true;
                }
            } else if ((request.target == utf8_ || request.target == plainUTF8_ || request.target == plain_ ||
                        request.target == text_) &&
                       owned_->size() <= maximumServedBytes_) {
                // TEXT leaves the encoding to the owner, so the reply names the actual type,
                // UTF8_STRING; the other targets are answered under their own name.
                const xcb_atom_t type = request.target == text_ ? utf8_ : request.target;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, type, 8,
                                    static_cast<std::uint32_t>(owned_->size()), owned_->data());
                served = true;
            }
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        // A refusal is answered too, with no property; otherwise the requestor would wait in vain.
        notify.property = served ? property : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        // Needed here because this may run inside waitFor, which flushes only once, before its
        // loop.
        xcb_flush(c);
    }

    XcbConnectionHandle connection_;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t clipboard_{}, targets_{}, timestamp_{}, utf8_{}, string_{}, text_{}, plain_{}, plainUTF8_{}, uriList_{},
        incr_{}, transfer_{}, clock_{};
    std::size_t maximumServedBytes_ = 0;
    UniqueFd wake_;
    std::mutex mutex_;
    std::deque<std::function<void()>> work_;
    std::thread thread_;
    // On the clipboard's thread.
    bool stopping_ = false;
    // Has a value while this program holds the selection or is just claiming it; an empty text
    // counts as held too.
    std::optional<std::string> owned_;
    Logger log_{"Clipboard"};
};

X11Clipboard::X11Clipboard(std::optional<std::string> display) : owner_(std::make_unique<Owner>(display)) {}

// Defined here because the header only declares Owner, and deleting it needs the complete type.
X11Clipboard::~X11Clipboard() = default;

void X11Clipboard::clear() {
    auto* owner = owner_.get();
    // The result is ignored, so a timeout goes unnoticed by the caller.
    owner->call<bool>([owner] { return owner->disown(); }, false);
}

std::optional<std::string> X11Clipboard::string(PasteboardType type) {
    auto* owner = owner_.get();
    return owner->call<std::optional<std::string>>([owner, type] { return owner->read(type); }, std::nullopt);
}

bool X11Clipboard::setString(const std::string& text, PasteboardType type) {
    if (type != PasteboardType::plainText) return false;
    auto* owner = owner_.get();
    // The text is captured by value because the work may outlive this call.
    return owner->call<bool>([owner, text] { return owner->own(text); }, false);
}

}  // namespace orvia
