#include "platform/accessibility/AtspiFocusSearch.h"

#include "platform/accessibility/AccessibilityHelperProtocol.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace platform::accessibility::atspi {
namespace {

struct SearchConstants {
    // The focused elements one window's own search gives at most: a
    // browser marks one in its own bar and one in the page.
    static constexpr gint maximumMatches = 8;
    // A tree deeper than this is a broken program's (or a cycle).
    static constexpr std::size_t maximumDepth = 512;
    // The questions a walk has out at once: enough to keep a toolkit busy,
    // few enough that a long page's elements wait in a queue of ours
    // rather than the toolkit's (where their timeouts run).
    static constexpr int questionsInFlight = 32;
    // A program that answers at all answers the library's handshake within
    // this.
    static constexpr std::chrono::milliseconds handshakeWait{100};
};

void unrefVariant(GVariant* variant) {
    if (variant) g_variant_unref(variant);
}
using VariantRef = std::unique_ptr<GVariant, decltype(&unrefVariant)>;

// The accessibility bus, in a connection of the searches' own: the
// library's connection dispatches its own handlers, which may make calls
// of their own from inside; this one only carries the questions asked all
// at once, their answers and nothing else.
GDBusConnection* connectQuestionBus() {
    std::string address;
    if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given) address = given;
    if (address.empty()) {
        GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!session) return nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            const gchar* text = nullptr;
            g_variant_get(reply, "(&s)", &text);
            address = text ? text : "";
            g_variant_unref(reply);
        }
        g_object_unref(session);
    }
    if (address.empty()) return nullptr;
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

GDBusConnection* questionBus() {
    static GDBusConnection* connection = nullptr;
    // The accessibility bus restarted (its launcher went with the session's
    // bus, say): a new connection, to the bus there is now.
    if (connection && g_dbus_connection_is_closed(connection)) {
        g_object_unref(connection);
        connection = nullptr;
    }
    if (!connection) connection = connectQuestionBus();
    return connection;
}

// The questions of one round, sent at once on the question bus and
// answered (or timed out by the bus's own bound) on a context of their own,
// so that nothing else runs while the round waits.
class Round {
public:
    explicit Round(Search& search)
        : search_(search), context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
        g_main_context_push_thread_default(context_);
    }
    ~Round() {
        cancel();
        wait();
        g_object_unref(cancellable_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    // The reply (none when the call failed), and whether the program
    // answered at all (with an error, say) before the bus's bound.
    using Answer = std::function<void(GVariant* reply, bool answered)>;
    // Asks `method` of the object and gives `answer` what came back.
    void ask(const std::string& busName, const std::string& path, const char* method, const GVariantType* replyType,
             Answer answer, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        GDBusConnection* bus = questionBus();
        if (!bus) return answer(nullptr, false);
        auto* pending = new Pending{this, std::move(answer)};
        ++outstanding_;
        g_dbus_connection_call(bus, busName.c_str(), path.c_str(), "org.a11y.atspi.Accessible", method, nullptr,
                               replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               static_cast<gint>(timeout.value_or(search_.messagingTimeout()).count()), cancellable_,
                               &Round::onReply, pending);
    }
    int outstanding() const { return outstanding_; }
    // Gives up on the questions still out: they come back at once.
    void cancel() { g_cancellable_cancel(cancellable_); }
    // Until every question (and every one its answers asked) came back;
    // `more` is asked after each that did whether to go on waiting.
    // The helper vouches for itself meanwhile: every question has its own
    // bound, so the wait ends by itself.
    void wait(const std::function<bool()>& more = {}) {
        GSource* tick =
            g_timeout_source_new(static_cast<guint>(helper::AccessibilityHelperConstants::progressInterval.count()));
        g_source_set_callback(
            tick,
            [](gpointer data) -> gboolean {
                static_cast<Round*>(data)->search_.answered();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        g_source_attach(tick, context_);
        while (outstanding_ > 0) {
            g_main_context_iteration(context_, TRUE);
            if (more && !more()) cancel();
        }
        g_source_destroy(tick);
        g_source_unref(tick);
    }

private:
    struct Pending {
        Round* round;
        Answer answer;
    };
    static void onReply(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        VariantRef reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error), unrefVariant);
        const bool unanswered = error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                                          g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
        if (error) g_error_free(error);
        // Any answer, an error too, is the program getting on.
        if (!unanswered) pending->round->search_.answered();
        --pending->round->outstanding_;
        if (!g_cancellable_is_cancelled(pending->round->cancellable_)) pending->answer(reply.get(), !unanswered);
    }

    Search& search_;
    GMainContext* context_;
    GCancellable* cancellable_;
    int outstanding_ = 0;
};

std::string busNameOf(AtspiAccessible* accessible) {
    auto* object = ATSPI_OBJECT(accessible);
    return object->app && object->app->bus_name ? object->app->bus_name : "";
}

std::string pathOf(AtspiAccessible* accessible) {
    auto* object = ATSPI_OBJECT(accessible);
    return object->path ? object->path : "";
}

bool contains(AtspiStateSet* states, AtspiStateType state) {
    return states && atspi_state_set_contains(states, state);
}

// The states of `element`, or nothing where the search is over.
GRef<AtspiStateSet> statesOf(AtspiAccessible* element, Search& search) {
    return GRef<AtspiStateSet>(search.ask([&] { return atspi_accessible_get_state_set(element); }));
}

AtspiRole roleOf(AtspiAccessible* element, Search& search) {
    return search.ask([&] { return atspi_accessible_get_role(element, nullptr); });
}

using Wanted = std::function<bool(AtspiStateSet*)>;

// The elements below `root` that `wanted` takes, through the toolkit's own
// search (the Collection interface): nothing where the toolkit has none.
std::optional<std::vector<GRef<AtspiAccessible>>>
matchesBelow(AtspiAccessible* root, std::initializer_list<AtspiStateType> states, Search& search) {
    GRef<AtspiCollection> collection(search.ask([&] { return atspi_accessible_get_collection_iface(root); }));
    if (!collection || search.over()) return std::nullopt;
    GRef<AtspiStateSet> set(atspi_state_set_new(nullptr));
    for (AtspiStateType state : states) atspi_state_set_add(set.get(), state);
    GRef<AtspiMatchRule> rule(atspi_match_rule_new(set.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                   ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                   nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    // One message that does a walk's work (GTK 3 takes over half a second
    // for 5,000 labels, seconds on a busy machine).
    const auto messaging = search.messagingTimeout();
    atspi_set_timeout(static_cast<gint>(search.largeMessageTimeout().count()), -1);
    GError* error = nullptr;
    GArray* found = search.vouchingFor([&] {
        return atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                            SearchConstants::maximumMatches,
                                            // Into the children's children: GTK's bridge reads this so.
                                            TRUE, &error);
    });
    atspi_set_timeout(static_cast<gint>(messaging.count()), -1);
    if (failed(error) || !found) {
        if (found) g_array_free(found, TRUE);
        return std::nullopt;
    }
    search.answered();
    std::vector<GRef<AtspiAccessible>> matches;
    for (guint index = 0; index < found->len; ++index) {
        if (auto* element = g_array_index(found, AtspiAccessible*, index)) matches.emplace_back(element);
    }
    g_array_free(found, TRUE);
    return matches;
}

// The first element below `root`, in reading order, that `wanted` takes,
// going into shown elements only. The children are asked for one at a
// time: a broken program may claim any number of them.
GRef<AtspiAccessible> walkBelow(AtspiAccessible* root, const Wanted& wanted, Search& search) {
    struct Level {
        GRef<AtspiAccessible> element;
        gint count = 0;
        gint next = 0;
    };
    std::vector<Level> levels;
    const gint count = search.ask([&] { return childCount(root); });
    levels.push_back({GRef<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(root))), count, 0});
    while (!levels.empty() && !search.over()) {
        Level& level = levels.back();
        if (level.next >= level.count) {
            levels.pop_back();
            continue;
        }
        GRef<AtspiAccessible> child = search.ask([&] { return childAt(level.element.get(), level.next++); });
        if (!child) continue;
        GRef<AtspiStateSet> states = statesOf(child.get(), search);
        if (wanted(states.get())) return child;
        // GTK 4 marks the boxes of a shown window visible but not showing.
        if (!contains(states.get(), ATSPI_STATE_SHOWING) && !contains(states.get(), ATSPI_STATE_VISIBLE) &&
            roleOf(child.get(), search) != ATSPI_ROLE_FRAME) {
            continue;
        }
        if (levels.size() >= SearchConstants::maximumDepth) continue;
        const gint count = search.ask([&] { return childCount(child.get()); });
        if (count > 0) levels.push_back({std::move(child), count, 0});
    }
    return {};
}

// The states of an element as the bus gives them: two words of bits.
std::uint64_t stateBits(GVariant* reply) {
    GVariantIter* words = nullptr;
    g_variant_get(reply, "(au)", &words);
    std::uint64_t bits = 0;
    guint32 word = 0;
    for (int index = 0; index < 2 && g_variant_iter_next(words, "u", &word); ++index) {
        bits |= static_cast<std::uint64_t>(word) << (32 * index);
    }
    g_variant_iter_free(words);
    return bits;
}

bool hasBit(std::uint64_t bits, AtspiStateType state) {
    return (bits >> state) & 1u;
}

// The way from an element down to one below it, as the toolkit's lists of
// children give it: at each step the child's place in its parent's list and
// its object's name on the bus.
struct Step {
    gint place = 0;
    std::string busName;
    std::string path;
};
using Way = std::vector<Step>;

// The way (from `root` down) to the first element below `root` that
// `wanted` takes, going into shown elements only. The toolkit is asked for
// many elements at once, each element's children in one message: a long
// page costs the round trips of its depth, not of its length. Nothing
// inside when none was found; nothing at all when the toolkit does not
// list an element's children (and the walk must ask for them one at a
// time).
std::optional<std::optional<Way>>
wayBelow(AtspiAccessible* root, const std::function<bool(std::uint64_t)>& wanted, Search& search) {
    struct Work {
        std::string busName;
        std::string path;
        Way places;
    };
    std::deque<Work> toLookAt;
    std::optional<Way> found;
    bool listsChildren = true;
    // Each question waits behind the others out at once, in a toolkit that
    // a busy machine answers slowly, so each has a large message's bound;
    // the walk ends, though, once the program answered nothing for a
    // messaging timeout while no long list of children was due.
    auto lastAnswer = Search::Clock::now();
    int listingsOut = 0;
    Round round(search);
    std::function<void()> pump;
    std::function<void(const Work&)> askChildren = [&](const Work& parent) {
        ++listingsOut;
        round.ask(
            parent.busName, parent.path, "GetChildren", G_VARIANT_TYPE("(a(so))"),
            [&, parent](GVariant* reply, bool answered) {
                --listingsOut;
                if (answered) lastAnswer = Search::Clock::now();
                if (!answered) {
                    search.stall();
                    return;
                }
                if (!reply) {
                    if (parent.places.empty()) listsChildren = false;
                    return;
                }
                GVariantIter* children = nullptr;
                g_variant_get(reply, "(a(so))", &children);
                const gchar* busName = nullptr;
                const gchar* path = nullptr;
                for (gint place = 0; g_variant_iter_next(children, "(&s&o)", &busName, &path); ++place) {
                    Work child{busName, path, parent.places};
                    child.places.push_back({place, busName, path});
                    toLookAt.push_back(std::move(child));
                }
                g_variant_iter_free(children);
                pump();
            },
            // A long page's box lists thousands.
            search.largeMessageTimeout());
    };
    pump = [&] {
        while (!toLookAt.empty() && round.outstanding() < SearchConstants::questionsInFlight && !found &&
               !search.over()) {
            Work work = std::move(toLookAt.front());
            toLookAt.pop_front();
            round.ask(work.busName, work.path, "GetState", G_VARIANT_TYPE("(au)"),
                      [&, work](GVariant* reply, bool answered) {
                          if (answered) lastAnswer = Search::Clock::now();
                          if (!answered) {
                              search.stall();
                              return;
                          }
                          if (!reply || found) return;
                          const std::uint64_t bits = stateBits(reply);
                          if (wanted(bits)) {
                              found = work.places;
                          } else if ((hasBit(bits, ATSPI_STATE_SHOWING) || hasBit(bits, ATSPI_STATE_VISIBLE)) &&
                                     work.places.size() < SearchConstants::maximumDepth) {
                              // GTK 4 marks the boxes of a shown window
                              // visible but not showing.
                              askChildren(work);
                          }
                          pump();
                      },
                      search.largeMessageTimeout());
        }
    };
    askChildren(Work{busNameOf(root), pathOf(root), {}});
    round.wait([&] {
        if (listingsOut == 0 && Search::Clock::now() - lastAnswer >= search.messagingTimeout()) search.stall();
        return !found && !search.over();
    });
    if (!listsChildren) return std::nullopt;
    return found;
}

bool isObject(AtspiAccessible* element, const Step& step) {
    return element && busNameOf(element) == step.busName && pathOf(element) == step.path;
}

// The element at the end of `way` below `root`, or nothing where the
// toolkit's children by place are not those of its lists. GTK 4 lists a
// stack's pages' contents as the stack's own children, while by place it
// gives the page between them: the object wanted is then a child of the
// one at its place.
GRef<AtspiAccessible> elementAt(AtspiAccessible* root, const Way& way, Search& search) {
    GRef<AtspiAccessible> element(static_cast<AtspiAccessible*>(g_object_ref(root)));
    for (const Step& step : way) {
        if (!element || search.over()) return {};
        AtspiAccessible* parent = element.get();
        element = search.ask([&] { return childAt(parent, step.place); });
        if (!element || isObject(element.get(), step)) continue;
        GRef<AtspiAccessible> between = std::move(element);
        const gint count = search.ask([&] { return childCount(between.get()); });
        for (gint index = 0; index < count && !element && !search.over(); ++index) {
            GRef<AtspiAccessible> child = search.ask([&] { return childAt(between.get(), index); });
            if (isObject(child.get(), step)) element = std::move(child);
        }
    }
    return element;
}

std::uint64_t bitsOf(AtspiStateSet* states) {
    std::uint64_t bits = 0;
    if (!states) return bits;
    GArray* list = atspi_state_set_get_states(states);
    for (guint index = 0; list && index < list->len; ++index) {
        bits |= std::uint64_t{1} << g_array_index(list, AtspiStateType, index);
    }
    if (list) g_array_free(list, TRUE);
    return bits;
}

// The first element below `root` that `wanted` takes.
GRef<AtspiAccessible> findBelow(AtspiAccessible* root, const std::function<bool(std::uint64_t)>& wanted,
                                Search& search) {
    if (auto way = wayBelow(root, wanted, search)) {
        if (!*way) return {};
        if (auto element = elementAt(root, **way, search)) return element;
        // A toolkit whose children by place go their own way: walked by
        // place, as they are read.
    }
    return walkBelow(
        root, [&](AtspiStateSet* states) { return wanted(bitsOf(states)); }, search);
}

bool hasWebDocumentAbove(AtspiAccessible* element, AtspiAccessible* window, Search& search) {
    GRef<AtspiAccessible> at(search.ask([&] { return atspi_accessible_get_parent(element, nullptr); }));
    for (std::size_t depth = 0; at && at.get() != window && depth < SearchConstants::maximumDepth && !search.over();
         ++depth) {
        if (roleOf(at.get(), search) == ATSPI_ROLE_DOCUMENT_WEB) return true;
        AtspiAccessible* current = at.get();
        at = GRef<AtspiAccessible>(search.ask([&] { return atspi_accessible_get_parent(current, nullptr); }));
    }
    return false;
}

bool isMenu(AtspiRole role) {
    return role == ATSPI_ROLE_MENU_BAR || role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_MENU_ITEM ||
           role == ATSPI_ROLE_CHECK_MENU_ITEM || role == ATSPI_ROLE_RADIO_MENU_ITEM || role == ATSPI_ROLE_POPUP_MENU;
}

// Whether a menu of `application` is open: it shows as a window of its
// own beside the active one (GTK and Qt alike).
bool hasOpenMenu(const ApplicationInFront& application, Search& search) {
    const gint count = search.ask([&] { return childCount(application.application.get()); });
    for (gint index = 0; index < count && !search.over(); ++index) {
        if (application.activeWindow && index == *application.activeWindow) continue;
        GRef<AtspiAccessible> window = search.ask([&] { return childAt(application.application.get(), index); });
        if (!window) continue;
        GRef<AtspiStateSet> states = statesOf(window.get(), search);
        if (!contains(states.get(), ATSPI_STATE_SHOWING)) continue;
        const AtspiRole role = roleOf(window.get(), search);
        if (isMenu(role) || role == ATSPI_ROLE_WINDOW) return true;
    }
    return false;
}

// The element of `window` that takes typed text: the one a toolkit that
// reports its menu bar focused means.
GRef<AtspiAccessible> editableFieldIn(AtspiAccessible* window, Search& search) {
    if (auto matches = matchesBelow(window, {ATSPI_STATE_EDITABLE, ATSPI_STATE_SHOWING}, search)) {
        return matches->empty() ? GRef<AtspiAccessible>() : (*matches)[0];
    }
    return findBelow(
        window,
        [](std::uint64_t bits) {
            return hasBit(bits, ATSPI_STATE_EDITABLE) && hasBit(bits, ATSPI_STATE_SHOWING) &&
                   !hasBit(bits, ATSPI_STATE_READ_ONLY);
        },
        search);
}

GRef<AtspiAccessible> focusedIn(AtspiAccessible* window, const ApplicationInFront& application, Search& search) {
    GRef<AtspiAccessible> focused;
    if (auto matches = matchesBelow(window, {ATSPI_STATE_FOCUSED}, search)) {
        // A browser keeps the page's last field marked focused while its own
        // address bar has the focus: the one outside the page is the one.
        for (auto& match : *matches) {
            if (matches->size() == 1 || !hasWebDocumentAbove(match.get(), window, search)) {
                focused = match;
                break;
            }
        }
        if (!focused && !matches->empty()) focused = (*matches)[0];
    } else {
        focused = findBelow(
            window, [](std::uint64_t bits) { return hasBit(bits, ATSPI_STATE_FOCUSED); }, search);
    }
    if (!focused || search.over()) return focused;
    // A menu reported focused while none is open: the focus is in the
    // window's field (as KDE's programs report it).
    if (isMenu(roleOf(focused.get(), search)) && !hasOpenMenu(application, search)) {
        if (auto field = editableFieldIn(window, search)) return field;
    }
    return focused;
}

// The library asks an application it meets for the first time for all it
// holds (its whole cache, in one message, once the direct connection to it
// is open); a toolkit takes that in on its main thread, GTK 3 over a second
// for a window of 5,000 labels, and answers nothing else meanwhile. The
// look-up that met it waits for that answer, as for any large message, so
// that the questions after it (the field's role, its editability) find the
// program free again instead of timing out behind it.
void awaitFirstMeeting(AtspiAccessible* application, Search& search) {
    static std::set<std::string> met;
    const std::string busName = busNameOf(application);
    if (busName.empty() || !met.insert(busName).second) return;
    // The library's handshake is answered on its own connection, which the
    // default context serves: its reply sends the large question.
    auto* app = ATSPI_OBJECT(application)->app;
    const auto handshakeEnd =
        Search::Clock::now() + std::min(search.messagingTimeout(), SearchConstants::handshakeWait);
    while (app && app->bus == atspi_get_a11y_bus() && Search::Clock::now() < handshakeEnd && !search.over()) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Asked on the same connection, after the large question: answered once
    // the program is through with it.
    const auto messaging = search.messagingTimeout();
    atspi_set_timeout(static_cast<gint>(search.largeMessageTimeout().count()), -1);
    readFresh(application);
    const auto bound = search.largeMessageTimeout();
    const auto asked = Search::Clock::now();
    search.vouchingFor([&] { return childCount(application); });
    atspi_set_timeout(static_cast<gint>(messaging.count()), -1);
    // No answer within a large message's bound: it stopped answering.
    if (Search::Clock::now() - asked >= bound) search.stall();
}

} // namespace

std::chrono::milliseconds Search::largeMessageTimeout() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
    return std::max(messagingTimeout_,
                    std::min(messagingTimeout_ + helper::AccessibilityHelperConstants::largeMessageAllowance, left));
}

Search::Vouch::Vouch(const Search& search)
    : thread_([this, &search] {
          std::unique_lock lock(mutex_);
          const auto until = Clock::now() + search.largeMessageTimeout();
          while (!ended_.wait_for(lock, helper::AccessibilityHelperConstants::progressInterval, [&] {
              return done_;
          }) && Clock::now() < until) {
              search.answered();
          }
      }) {}

Search::Vouch::~Vouch() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
    thread_.join();
}

void Search::note(Clock::duration took) {
    if (took >= messagingTimeout_) {
        stalled_ = true;
    } else {
        answered();
    }
}

std::vector<ApplicationInFront> applicationsWithWindows(Search& search, int32_t excluded, std::optional<int32_t> only) {
    std::vector<ApplicationInFront> found;
    for (auto& application : applications()) {
        // The bus itself says which process holds an application's name:
        // no application is asked that.
        const auto process = processOf(application.get());
        if (!process || *process == excluded || (only && *process != *only)) continue;
        found.push_back({application, *process, std::nullopt});
    }
    if (found.empty() || !questionBus()) return {};

    // Each application's windows, and then each window's states, asked of
    // all of them at once.
    std::vector<bool> answered(found.size(), false);
    {
        Round round(search);
        for (std::size_t index = 0; index < found.size(); ++index) {
            const std::string busName = busNameOf(found[index].application.get());
            const std::string path = pathOf(found[index].application.get());
            round.ask(
                busName, path, "GetChildren", G_VARIANT_TYPE("(a(so))"), [&, index](GVariant* reply, bool replied) {
                    // One that answers with an error (a toolkit without
                    // the call) is asked its windows one by one later.
                    answered[index] = replied;
                    if (!reply) return;
                    GVariantIter* windows = nullptr;
                    g_variant_get(reply, "(a(so))", &windows);
                    const gchar* windowBus = nullptr;
                    const gchar* windowPath = nullptr;
                    for (gint place = 0; g_variant_iter_next(windows, "(&s&o)", &windowBus, &windowPath); ++place) {
                        round.ask(windowBus, windowPath, "GetState", G_VARIANT_TYPE("(au)"),
                                  [&, index, place](GVariant* states, bool) {
                                      if (!states) return;
                                      GVariantIter* words = nullptr;
                                      g_variant_get(states, "(au)", &words);
                                      guint32 first = 0;
                                      const bool read = g_variant_iter_next(words, "u", &first);
                                      g_variant_iter_free(words);
                                      if (read && (first & (1u << ATSPI_STATE_ACTIVE)) && !found[index].activeWindow) {
                                          found[index].activeWindow = place;
                                      }
                                  });
                    }
                    g_variant_iter_free(windows);
                });
        }
        round.wait();
    }
    std::vector<ApplicationInFront> answering;
    for (std::size_t index = 0; index < found.size(); ++index) {
        if (answered[index]) answering.push_back(std::move(found[index]));
    }
    return answering;
}

GRef<AtspiAccessible> focusedElementOf(const ApplicationInFront& application, Search& search) {
    AtspiAccessible* root = application.application.get();
    awaitFirstMeeting(root, search);
    if (application.activeWindow) {
        GRef<AtspiAccessible> window = search.ask([&] { return childAt(root, *application.activeWindow); });
        if (window) {
            if (auto focused = focusedIn(window.get(), application, search)) return focused;
        }
    }
    // No active window (no window manager hands one out, or the toolkit
    // keeps none): the windows last first, the newest being on top.
    for (gint index = search.ask([&] { return childCount(root); }) - 1; index >= 0 && !search.over(); --index) {
        if (application.activeWindow && index == *application.activeWindow) continue;
        GRef<AtspiAccessible> window = search.ask([&] { return childAt(root, index); });
        if (!window) continue;
        if (auto focused = focusedIn(window.get(), application, search)) return focused;
    }
    return {};
}

} // namespace platform::accessibility::atspi
