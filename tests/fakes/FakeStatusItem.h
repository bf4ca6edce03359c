#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/StatusItem.h"

// A status item that records what it was asked to show. `events`, when set, also receives
// one line per call ("image <description>", "tooltip <text>", "menu").
class FakeStatusItem final : public StatusItem {
public:
    QIcon image;
    QString accessibilityDescription;
    QString toolTip;
    int imageUpdates = 0;
    int menusShown = 0;
    std::function<void(const QString&)> events;

    void setImage(const QIcon& newImage, const QString& description) override {
        image = newImage;
        accessibilityDescription = description;
        ++imageUpdates;
        if (events) events(QStringLiteral("image ") + description);
        if (imageUpdates == 1) emit placed();  // in the status area with its first image
    }
    void setToolTip(const QString& text) override {
        toolTip = text;
        if (events) events(QStringLiteral("tooltip ") + text);
    }
    void popUpMenu(QMenu*) override {
        ++menusShown;
        if (events) events(QStringLiteral("menu"));
    }
    void click(StatusItemClick click) { emit clicked(click); }
};
