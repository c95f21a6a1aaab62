// The standard alerts' rules, without a window: for every combination of flags the default
// button is one of the set's, each of its buttons gives its own answer, and a button the set
// lacks gives none. (The boxes themselves are tested in the window's tests.)
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "platform/standard_alerts.h"

using namespace kv;

namespace {

std::vector<AlertButton> ButtonsOf(AlertButtonSet set) {
    switch (set) {
    case AlertButtonSet::OkCancel: return {AlertButton::Ok, AlertButton::Cancel};
    case AlertButtonSet::YesNo: return {AlertButton::Yes, AlertButton::No};
    case AlertButtonSet::YesNoCancel: return {AlertButton::Yes, AlertButton::No, AlertButton::Cancel};
    }
    return {};
}

TEST(StandardAlertRules, EveryFlagCombinationHasADefaultOfItsSetAndAnAnswerPerButton) {
    for (std::uint32_t flags = 0; flags < 0x200; flags += 0x10) {
        SCOPED_TRACE(flags);
        const AlertButtonSet set = ButtonSetOf(flags);
        const std::vector<AlertButton> buttons = ButtonsOf(set);
        const AlertButton chosen = DefaultButtonOf(set, flags);
        EXPECT_NE(std::find(buttons.begin(), buttons.end(), chosen), buttons.end()) << "the default is a button shown";
        std::set<int> answers;
        for (const AlertButton b : buttons) {
            const int answer = AlertResultOf(set, flags, b);
            EXPECT_TRUE(answer >= kAlertOk && answer <= kAlertNo) << int(b);
            if (b != AlertButton::Cancel || set != AlertButtonSet::YesNo) answers.insert(answer);
        }
        EXPECT_EQ(answers.size(), buttons.size()) << "each button its own answer";
        for (const AlertButton b : {AlertButton::Ok, AlertButton::Yes, AlertButton::No})
            if (std::find(buttons.begin(), buttons.end(), b) == buttons.end())
                EXPECT_EQ(AlertResultOf(set, flags, b), -1) << int(b);
        // Yes/No has no Cancel button: the cancel key answers with the button that is not the default.
        if (set == AlertButtonSet::YesNo)
            EXPECT_EQ(AlertResultOf(set, flags, AlertButton::Cancel), chosen == AlertButton::No ? kAlertYes : kAlertNo);
    }
    EXPECT_EQ(ButtonSetOf(0), AlertButtonSet::OkCancel) << "a question without a set still has a way out";
    EXPECT_EQ(ButtonSetOf(kAlertYesNo | kAlertYesNoCancel), AlertButtonSet::YesNo) << "the first set named wins";
}

}  // namespace
