/*
 * Exercises a NotificationCenter that calls observers by name, in the order they were added. Each
 * test records its calls in a local variable captured by reference.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::foundation {
namespace {

TEST(NotificationCenter, DeliversEachPostToTheObserversOfItsNameInOrder) {
    NotificationCenter center;
    std::vector<std::string> calls;
    center.addObserver("a", [&] { calls.push_back("first a"); });
    const auto removed = center.addObserver("a", [&] { calls.push_back("removed a"); });
    center.addObserver("b", [&] { calls.push_back("b"); });
    center.addObserver("a", [&] { calls.push_back("second a"); });
    center.removeObserver(removed);

    center.post("a");
    center.post("a");
    center.post("c");
    EXPECT_EQ(calls, (std::vector<std::string>{"first a", "second a", "first a", "second a"}));
}

TEST(NotificationCenter, ObserversMayChangeTheCenterWhileAPostIsDelivered) {
    NotificationCenter center;
    int calls = 0;
    NotificationCenter::ObserverToken self = 0;
    // The token is known only once addObserver returns, so the observer captures the variable by
    // reference and reads it when called.
    self = center.addObserver("once", [&] {
        ++calls;
        center.removeObserver(self);
        center.addObserver("later", [&] { ++calls; });
    });
    center.post("once");
    center.post("once");
    center.post("later");
    // The first post counts one and swaps the observer for "later"; the second finds nobody; the
    // third counts two. Had the removal failed, the second post would count again and add another
    // "later", giving four.
    EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace platform::foundation
