#pragma once

#include "support/eventually.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <functional>
#include <vector>

namespace zandivo::test {

// Every item below `root` with this objectName, top to bottom on the screen (delegates of a
// Repeater have no QObject parent, so the walk follows the visual tree).
inline std::vector<QQuickItem*> findItems(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == name)
            found.push_back(item);
        for (auto* child : item->childItems())
            walk(child);
    };
    walk(root);
    std::stable_sort(found.begin(), found.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->mapToScene({}).y() < b->mapToScene({}).y();
    });
    return found;
}

inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
    const auto found = findItems(root, name);
    return found.empty() ? nullptr : found.front();
}

inline QString textOf(QQuickItem* item) {
    return item ? item->property("text").toString() : QStringLiteral("<none>");
}

inline double sceneY(QQuickItem* item) {
    return item->mapToScene({}).y();
}

// A real press and release in the middle of `item`.
inline void clickOn(QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
}

} // namespace zandivo::test
