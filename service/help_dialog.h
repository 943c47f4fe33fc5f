#ifndef QUENLITH_HELP_DIALOG_H
#define QUENLITH_HELP_DIALOG_H

#include <QDialog>

// Modal advice window opened from the Help action; its text comes whole from
// the catalogue.
class HelpDialog : public QDialog {
    Q_OBJECT

public:
    HelpDialog();
};

#endif
