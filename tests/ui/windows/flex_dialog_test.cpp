// The resizable dialog base: where anchors put a control as the dialog grows (never shrinking below
// where it started, each edge's move truncated toward zero), a dialog that refuses to become
// smaller than it started, and a layout that names a missing control moving nothing.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "tests/support/harness.h"
#include "tests/ui/windows/window_test.h"
#include "ui/flex_dialog.h"

namespace {

TEST(FlexLayout, AnchorsMoveEachEdgeByItsFactorOfTheGrowth) {
    const QRect start(10, 20, 100, 50);  // right edge 110, bottom edge 70
    const CFlexHorzAnchor half{0.5f, 0.5f}, third{0, 1.0f / 3}, back{-0.5f, 0};
    const CFlexVertAnchor vhalf{0.5f, 0.5f};
    const struct {
        const char* what;
        const CFlexHorzAnchor& h;
        const CFlexVertAnchor& v;
        int dx, dy;
        QRect expected;
    } cases[] = {
        {"fixed", CFlexHorzAnchor::fixed, CFlexVertAnchor::fixed, 100, 50, start},
        {"moving", CFlexHorzAnchor::moving, CFlexVertAnchor::moving, 100, 50, QRect(110, 70, 100, 50)},
        {"stretching", CFlexHorzAnchor::stretching, CFlexVertAnchor::stretching, 100, 50, QRect(10, 20, 200, 100)},
        {"stretch across, move down", CFlexHorzAnchor::stretching, CFlexVertAnchor::moving, 30, 7,
         QRect(10, 27, 130, 50)},
        // 0.5 x 101 = 50.5 and 0.5 x 7 = 3.5 both go to the lower whole number.
        {"halves truncate", half, vhalf, 101, 7, QRect(60, 23, 100, 50)},
        // 1/3 x 100 is 33.33..., so the right edge goes 33 further.
        {"thirds truncate", third, CFlexVertAnchor::fixed, 100, 0, QRect(10, 20, 133, 50)},
        // A negative factor truncates toward zero too: -0.5 x 101 = -50.5 moves the left edge by -50.
        {"negative truncates toward zero", back, CFlexVertAnchor::fixed, 101, 0, QRect(-40, 20, 150, 50)},
        // Smaller than the start counts as no growth at all.
        {"shrunk", CFlexHorzAnchor::moving, CFlexVertAnchor::stretching, -40, -9, start},
        {"shrunk one way, grown the other", CFlexHorzAnchor::stretching, CFlexVertAnchor::moving, -5, 10,
         QRect(10, 30, 100, 50)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFlexLayout::Place(start, c.h, c.v, c.dx, c.dy), c.expected) << c.what;
}

// A dialog of two controls: a stretching box and a moving button.
class TwoControls : public CRZFlexDialog {
public:
    explicit TwoControls(bool withMissing) : CRZFlexDialog(nullptr, 7) {
        box = new QWidget(this);
        box->setObjectName("100");
        box->setGeometry(8, 8, 184, 100);
        button = new QPushButton("OK", this);
        button->setObjectName("101");
        button->setGeometry(120, 116, 72, 24);
        apply = new QPushButton("Apply", this);
        apply->setObjectName(QString::number(ui_kFlexApplyId));
        apply->setGeometry(8, 116, 72, 24);
        AddControl(100, CFlexHorzAnchor::stretching, CFlexVertAnchor::stretching);
        AddControl(101, CFlexHorzAnchor::moving, CFlexVertAnchor::moving);
        if (withMissing) AddControl(999, CFlexHorzAnchor::moving, CFlexVertAnchor::fixed);
        resize(200, 148);
        InitFlex();
    }
    bool Validate(int value) override {
        validated = value;
        return valid;
    }
    QWidget* box;
    QPushButton* button;
    QPushButton* apply;
    int validated = 0;
    bool valid = true;
};

TEST(FlexDialog, ControlsFollowTheSizeAndTheDialogNeverShrinksBelowItsStart) {
    TwoControls d(false);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.minimumSize(), QSize(200, 148));
    d.resize(300, 198);
    EXPECT_TRUE(Test_RunUntil([&] { return d.box->geometry() == QRect(8, 8, 284, 150); }, 2000));
    EXPECT_EQ(d.button->geometry(), QRect(220, 166, 72, 24));
    // Back to the start, then an attempt below it: the dialog stays at its start and so do the controls.
    d.resize(150, 100);
    EXPECT_TRUE(Test_RunUntil([&] { return d.box->geometry() == QRect(8, 8, 184, 100); }, 2000));
    EXPECT_EQ(d.size(), QSize(200, 148));
    EXPECT_EQ(d.button->geometry(), QRect(120, 116, 72, 24));

    // The apply button starts disabled and is disabled again once the dialog's values validate;
    // OK ends the dialog only when they do.
    EXPECT_FALSE(d.apply->isEnabled());
    d.apply->setEnabled(true);  // as a derived dialog does when a value changes
    d.valid = false;
    QTest::mouseClick(d.apply, Qt::LeftButton);
    EXPECT_TRUE(d.apply->isEnabled());
    d.valid = true;
    QTest::mouseClick(d.apply, Qt::LeftButton);
    EXPECT_FALSE(d.apply->isEnabled());
    d.valid = false;
    d.accept();
    EXPECT_EQ(d.validated, 7);
    EXPECT_TRUE(d.isVisible());
    d.valid = true;
    d.accept();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(FlexDialog, AMissingControlLeavesEveryControlWhereItWas) {
    TwoControls d(true);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.resize(300, 198);
    EXPECT_TRUE(Test_RunUntil([&] { return d.size() == QSize(300, 198); }, 2000));
    QTest::qWait(20);
    EXPECT_FALSE(d.Layout().Captured());
    EXPECT_EQ(d.box->geometry(), QRect(8, 8, 184, 100));
    EXPECT_EQ(d.button->geometry(), QRect(120, 116, 72, 24));
}

}  // namespace
