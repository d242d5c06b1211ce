// TLockedList, the engine's list of accounts and of calls: order, removal of every copy, empty references
// out of range, and members called while the list is held.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "client/voice/LockedList.h"
#include "client/voice/SipCall.h"

namespace vela::voice {
namespace {

using TNames = TLockedList<std::shared_ptr<std::string>>;

std::shared_ptr<std::string> Name(const char* text) {
    return std::make_shared<std::string>(text);
}

TEST(LockedList, KeepsOrderAndRemovesEveryCopy) {
    TNames list;
    const auto a = Name("a"), b = Name("b"), c = Name("c");
    for (const auto& item : {a, b, a, c})
        list.Add(item);
    list.Remove(a);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.At(0), b);
    EXPECT_EQ(list.At(1), c);
    for (int index : {-1, 2, 1000})
        EXPECT_EQ(list.At(index), nullptr) << index;
    list.Remove(Name("b"));  // another object with the same text is not in the list
    EXPECT_EQ(list.Count(), 2);
    list.Clear();
    EXPECT_EQ(list.At(0), nullptr);
    EXPECT_TRUE(list.Snapshot().empty());
}

TEST(LockedList, FindFirstTakesTheEarliestMatch) {
    TNames list;
    const auto first = Name("x1"), second = Name("x2");
    list.Add(Name("y"));
    list.Add(first);
    list.Add(second);
    EXPECT_EQ(list.FindFirst([](const auto& item) { return item->starts_with("x"); }), first);
    EXPECT_EQ(list.FindFirst([](const auto& item) { return *item == "z"; }), nullptr);
}

// The engine holds the call list for the whole handling of an INVITE and looks calls up meanwhile.
TEST(LockedList, MembersWorkWhileTheListIsHeld) {
    TSipCalls calls;
    const auto call = TCall::Create(nullptr, nullptr, "held-1", 1);
    std::lock_guard hold(calls);
    calls.AddCall(call);
    EXPECT_EQ(calls.FindCall("held-1"), call);
    EXPECT_EQ(calls.FindCall("other"), nullptr);
    EXPECT_EQ(calls.GetCall(0), call);
    EXPECT_EQ(calls.Snapshot().size(), 1u);
    calls.DelCall(call);
    EXPECT_EQ(calls.Count(), 0);
}

}  // namespace
}  // namespace vela::voice
