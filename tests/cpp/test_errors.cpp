// The three error classes: runtime errors, unrelated to each other.
#include <gtest/gtest.h>

#include <string>

#include "base_rs485.hpp"

namespace {
// Shows that the three error classes can be told apart by their handlers, while a handler for
// std::runtime_error takes each of them. catches() throws one type at one handler, and
// siblingsThatCatch() adds up its answers for the three classes.
template <typename Handler, typename Thrown>
bool catches() {
    try {
        throw Thrown("text");
    } catch (const Handler& error) {
        // A changed message counts as not caught, so the tests check the text along with the type.
        return std::string(error.what()) == "text";
    } catch (...) {
        return false;
    }
}

template <typename Thrown>
int siblingsThatCatch() {
    return catches<BaseRS485::ErrFatal, Thrown>() + catches<BaseRS485::ErrSignal, Thrown>() +
           catches<BaseRS485::ErrDriver, Thrown>();
}
}  // namespace

TEST(ErrorClasses, AreRuntimeErrorsCarryingTheirMessage) {
    EXPECT_TRUE((catches<std::runtime_error, BaseRS485::ErrFatal>()));
    EXPECT_TRUE((catches<std::runtime_error, BaseRS485::ErrSignal>()));
    EXPECT_TRUE((catches<std::runtime_error, BaseRS485::ErrDriver>()));
}

TEST(ErrorClasses, AreCaughtByTheirOwnHandlerAndNoSibling) {
    EXPECT_TRUE((catches<BaseRS485::ErrFatal, BaseRS485::ErrFatal>()));
    EXPECT_TRUE((catches<BaseRS485::ErrSignal, BaseRS485::ErrSignal>()));
    EXPECT_TRUE((catches<BaseRS485::ErrDriver, BaseRS485::ErrDriver>()));
    // The lines above show that each class reaches its own handler, so a sum of 1 leaves none for
    // the other two.
    EXPECT_EQ(siblingsThatCatch<BaseRS485::ErrFatal>(), 1);
    EXPECT_EQ(siblingsThatCatch<BaseRS485::ErrSignal>(), 1);
    EXPECT_EQ(siblingsThatCatch<BaseRS485::ErrDriver>(), 1);
}

TEST(ErrorClasses, PlainRuntimeErrorIsNoneOfThem) {
    EXPECT_EQ(siblingsThatCatch<std::runtime_error>(), 0);
}
