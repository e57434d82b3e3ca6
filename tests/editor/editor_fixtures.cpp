#include "editor/editor_fixtures.h"

#include "platform/json/json.h"

#include <QByteArray>
#include <QtGlobal>

Delta doc(const char *json)
{
    const auto loaded = Delta::load(parseJson(QByteArray(json)));
    if (!loaded)
        qFatal("fixture is no document: %s", json);
    return *loaded;
}
