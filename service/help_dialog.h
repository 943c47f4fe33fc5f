#pragma once

#include <QDialog>

// Modal advice window opened from the Help action; its text comes whole from
// the catalogue.
class HelpDialog : public QDialog {
    Q_OBJECT

public:
    HelpDialog();
};
