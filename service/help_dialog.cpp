#include "help_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

HelpDialog::HelpDialog() : QDialog(nullptr) {
    setWindowTitle(tr("Help"));
    resize(500, 400);

    auto *okButton = new QPushButton(tr("&OK"), this);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

    // Left editable on purpose, as the toolkit makes it; edits go with the dialog.
    auto *helpText = new QTextEdit;
    helpText->setPlainText(tr("Help Info"));

    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(4, 8, 4, 8);
    layout->addWidget(new QLabel(tr("FAQ")));
    layout->addWidget(helpText);
    layout->addWidget(okButton);
    setLayout(layout);
}
