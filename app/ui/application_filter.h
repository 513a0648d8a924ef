#pragma once
// Installs one application-wide event filter of a kind, once: the filter is a child of the
// application, filters every event of it, and is remembered under a dynamic property so that a
// later call returns it instead of installing a second one.
#include "app/common/errors.h"

#include <QApplication>
#include <QVariant>

template <typename Filter>
Filter* install_application_filter(QApplication* application, const char* property,
                                   const QString& missing_application_message) {
    if (!application) application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application) throw RuntimeError(missing_application_message);
    if (auto* installed = qobject_cast<Filter*>(application->property(property).value<QObject*>()))
        return installed;
    auto* filter = new Filter(application);
    application->setProperty(property, QVariant::fromValue<QObject*>(filter));
    // Forget a filter that someone deleted, so the property never holds a dangling pointer.
    QObject::connect(filter, &QObject::destroyed, application,
                     [application, property] { application->setProperty(property, QVariant()); });
    application->installEventFilter(filter);
    return filter;
}
