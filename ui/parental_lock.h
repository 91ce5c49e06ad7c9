// The parental lock: the password asked for at start-up while the lock is on, and the switching of
// the lock from the Personal Info page. The password is kept only as a salted one-way digest.
#pragma once

class QWidget;

// The lock check box was clicked (on: it is now checked): runs the new-password dialog (on) or the
// password dialog (off) and stores the outcome. Answers whether the lock is on afterwards.
bool ui_ParentalLock_Switch(QWidget* parent, bool on);
