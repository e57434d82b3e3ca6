/*
 * Builds Delta values from JSON text for the editor tests by two routes: one loads a whole
 * document and aborts when loading refuses it, the other assembles the list operation by
 * operation.
 */
#include "editor/editor_fixtures.h"

#include "platform/json/json.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QtGlobal>

Delta doc(const char *json)
{
    const auto loaded = Delta::load(parseJson(QByteArray(json)));
    if (!loaded)
        qFatal("fixture is no document: %s", json);
    return *loaded;
}

Delta ops(const char *json)
{
    QList<DeltaOp> out;
    for (const auto &item : parseJson(QByteArray(json)).toArray()) {
        const QJsonObject object = item.toObject();
        DeltaAttributes attributes;
        const QJsonObject map = object.value(QLatin1String("attributes")).toObject();
        for (auto it = map.begin(); it != map.end(); ++it)
            attributes.insert(it.key(), it.value());
        const QJsonValue insert = object.value(QLatin1String("insert"));
        // An object is an embed named by its first key: {"image":"x"} becomes type image with
        // value x. Anything else is read as text.
        if (insert.isObject())
            out.append(DeltaOp::embed(insert.toObject().begin().key(), insert.toObject().begin().value(), attributes));
        else
            out.append(DeltaOp::text(insert.toString(), attributes));
    }
    return Delta(out);
}
