// Callout hints on a test clock: the delay before showing, the display time, placement, and the
// controls that show nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "client/ui/CalloutHint.h"
#include "client/ui/Looks.h"

namespace vela::ui {
namespace {

// The hint service's timer, run by the test: it records every interval it was started with.
class TestClock final : public IHintTimer {
public:
    void Start(int intervalMs) override {
        active = true;
        starts.push_back(intervalMs);
    }
    void Stop() override { active = false; }
    bool IsActive() const override { return active; }
    // The interval ran out.
    void Expire() {
        ASSERT_TRUE(active);
        active = false;
        OnTimeout();
    }
    bool active = false;
    std::vector<int> starts;
};

class HintTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto timer = std::make_unique<TestClock>();
        clock = timer.get();
        InitHintSetting(std::move(timer));
        SetHintSetting(500, 3000, true, QStringLiteral("Vela_Hint_CalloutPanel"));
        form.resize(600, 400);
        button = new QPushButton(QStringLiteral("Файл"), &form);
        button->setGeometry(20, 20, 80, 30);
        form.show();
    }
    void TearDown() override { DoneHint(); }
    void Enter(QWidget* control) {
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(control, &enter);
    }
    void Leave(QWidget* control) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(control, &leave);
    }

    TestClock* clock = nullptr;
    QWidget form;
    QPushButton* button = nullptr;
};

// 40 characters, auto length, display time 3000 ms: shown after 500 ms, kept for 4800 ms.
TEST_F(HintTest, ShowsAfterTheDelayAndStaysForTheDisplayTimePlusTextLength) {
    const QString hint = QString(40, QLatin1Char('x'));
    SetAHint(button, hint);
    Enter(button);
    EXPECT_EQ(clock->starts, std::vector<int>({500}));
    EXPECT_FALSE(HintPanel()->isVisible());
    clock->Expire();
    EXPECT_TRUE(HintPanel()->isVisible());
    EXPECT_EQ(HintPanel()->parentWidget(), &form);
    EXPECT_EQ(HintPanel()->Text()->text(), hint);
    EXPECT_EQ(LookOf(HintPanel()), "Vela_Hint_CalloutPanel");
    EXPECT_EQ(clock->starts, std::vector<int>({500, 4800}));
    clock->Expire();
    EXPECT_FALSE(HintPanel()->isVisible());
    EXPECT_EQ(HintPanel()->parentWidget(), nullptr);
    EXPECT_FALSE(clock->active);
}

TEST_F(HintTest, WithoutAutoLengthTheDisplayTimeIsFixed) {
    SetHintSetting(500, 3000, false, QStringLiteral("Vela_Hint_CalloutPanel"));
    SetAHint(button, QStringLiteral("Отправить файл консультанту"));
    Enter(button);
    clock->Expire();
    EXPECT_EQ(clock->starts, std::vector<int>({500, 3000}));
}

TEST_F(HintTest, EmptyHintShowsNothingAndLeavingHidesAndStops) {
    SetAHint(button, QString());
    Enter(button);
    EXPECT_TRUE(clock->starts.empty());

    SetAHint(button, QStringLiteral("Сделать снимок экрана"));
    Enter(button);
    clock->Expire();
    EXPECT_TRUE(HintPanel()->isVisible());
    Leave(button);
    EXPECT_FALSE(HintPanel()->isVisible());
    EXPECT_FALSE(clock->active);

    Enter(button);
    EXPECT_TRUE(clock->active);
    Leave(button);  // left before the delay ran out: nothing shows
    EXPECT_FALSE(clock->active);
    EXPECT_FALSE(HintPanel()->isVisible());
}

TEST_F(HintTest, HideHintHidesAShowingHint) {
    SetAHint(button, QStringLiteral("Подсказка"));
    Enter(button);
    clock->Expire();
    HideHint();
    EXPECT_FALSE(HintPanel()->isVisible());
}

// Below the control with the arrow on top; near the right edge it ends 5 pixels inside; near the
// bottom it opens above the control with the arrow at its bottom, leaving the control and its
// neighbours in the row uncovered.
TEST_F(HintTest, PlacementBelowInsideTheRightEdgeAndAboveNearTheBottom) {
    SetAHint(button, QStringLiteral("Короткая подсказка"));
    Enter(button);
    const QRect below = HintPanel()->geometry();
    EXPECT_EQ(below.topLeft(), QPoint(20, 52));
    EXPECT_FALSE(HintPanel()->ArrowAtBottom());
    EXPECT_GE(below.width(), 2 * kHintTextMargin * 2);

    auto* right = new QPushButton(QStringLiteral("Справа"), &form);
    right->setGeometry(560, 20, 40, 30);
    SetAHint(right, QStringLiteral("Подсказка у правого края окна"));
    Enter(right);
    const QRect atRight = HintPanel()->geometry();
    EXPECT_EQ(atRight.x() + atRight.width(), form.width() - 5);
    EXPECT_EQ(atRight.y(), 52);

    auto* bottom = new QPushButton(QStringLiteral("Внизу"), &form);
    bottom->setGeometry(20, 370, 80, 30);
    SetAHint(bottom, QStringLiteral("Подсказка у нижнего края окна"));
    Enter(bottom);
    const QRect above = HintPanel()->geometry();
    EXPECT_TRUE(HintPanel()->ArrowAtBottom());
    EXPECT_EQ(above.y() + above.height(), 370 - 2);
    auto* neighbour = new QPushButton(QStringLiteral("Рядом"), &form);
    neighbour->setGeometry(104, 370, 80, 30);
    EXPECT_FALSE(above.intersects(bottom->geometry()));
    EXPECT_FALSE(above.intersects(neighbour->geometry()));
}

// The panel is the measured text plus the margins twice: 8 pixels wider and taller than the
// measured size with margins of 4.
TEST_F(HintTest, PanelSizeFollowsTheWrappedText) {
    SetAHint(button, QStringLiteral("Короткая"));
    Enter(button);
    const QSize shortSize = HintPanel()->size();
    const QString longText = QStringLiteral(
        "Длинная подсказка, которая не помещается в одну строку шириной "
        "двести восемьдесят точек и переносится на следующие строки");
    SetAHint(button, longText);
    Enter(button);
    const QSize longSize = HintPanel()->size();
    EXPECT_GT(longSize.height(), shortSize.height());
    EXPECT_LE(longSize.width(), kHintMinLayoutWidth + 4 * kHintTextMargin + 8);
}

}  // namespace
}  // namespace vela::ui
