// Roamed items: the version 1 envelope (what is read, what is refused, what is written and in
// which order) and the three-way merge as a table of base, local and remote versions.
#include "roam/roam_item.h"
#include "support/lettra_test_main.h"

#include <QtTest>

using namespace tavrin;

namespace {

// Builds a minimal item in group "g". A live item carries its time as data, so item("k", 7, "d")
// holds {"n":7}, and two versions with different times also differ in payload. A tombstone keeps
// the default data.
RoamItem item(const QString &key, qint64 at, const QString &device, bool deleted = false)
{
    RoamItem value;
    value.key = key;
    value.group = QStringLiteral("g");
    value.updatedAt = at;
    value.deviceId = device;
    value.deleted = deleted;
    if (!deleted)
        value.data = OrderedJson::object({{QStringLiteral("n"), at}});
    return value;
}

// Joins the keys in the set's own iteration order without sorting, so a comparison with "a,b,c"
// checks order as well as membership.
QString keys(const RoamKeySet &set)
{
    QStringList list;
    for (const auto &key : set)
        list.append(key);
    return list.join(QLatin1Char(','));
}

// A version spelled "<updatedAt>/<device>" or "<updatedAt>/<device>/x" for a tombstone; empty: absent.
std::optional<RoamItem> parseVersion(const QString &key, const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // "10/b" gives time 10 and device "b"; a third part, whatever its text, makes a tombstone. The
    // spelling needs at least one slash, because parts.at(1) is read unconditionally.
    const QStringList parts = text.split(QLatin1Char('/'));
    return item(key, parts.at(0).toLongLong(), parts.at(1), parts.size() > 2);
}

} // namespace

// Qt Test runs the private slots one by one, and a slot with a matching _data slot once per row.
// The slots share no state, so their order doesn't matter.
class TstRoamItem : public QObject {
    Q_OBJECT

private slots:
    void readsEnvelopes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("reads");
        // The rows below are copies of this text with one member altered, so a refusal can be put
        // down to that member. The digits 123 occur only in updatedAt, which makes them usable as
        // a replacement target.
        const QByteArray ok = R"({"v":1,"key":"app.ai","group":"ai","data":{},"updatedAt":123,"deviceId":"d"})";
        QTest::newRow("well formed") << ok << true;
        // The copy is needed because replace() edits in place and ok is shared by the rows.
        QTest::newRow("v 2") << QByteArray(ok).replace("\"v\":1", "\"v\":2") << false;
        QTest::newRow("v missing") << QByteArray(ok).replace("\"v\":1,", "") << false;
        QTest::newRow("empty key") << QByteArray(ok).replace("\"app.ai\"", "\"\"") << false;
        QTest::newRow("no deviceId") << QByteArray(ok).replace(",\"deviceId\":\"d\"", "") << false;
        QTest::newRow("updatedAt text \"123\"") << QByteArray(ok).replace("123", "\"123\"") << false;
        // 1.0 and 1e3 are whole numbers by value, yet they are refused: updatedAt has to be
        // spelled as a plain integer.
        QTest::newRow("updatedAt 1.0") << QByteArray(ok).replace("123", "1.0") << false;
        QTest::newRow("updatedAt 1e3") << QByteArray(ok).replace("123", "1e3") << false;
        // Twenty nines exceed the signed 64-bit maximum of 9223372036854775807. The envelope must
        // be refused, not read with a wrapped or rounded time.
        QTest::newRow("updatedAt beyond 64 bits") << QByteArray(ok).replace("123", "99999999999999999999") << false;
        QTest::newRow("data array") << QByteArray(ok).replace("\"data\":{}", "\"data\":[]") << false;
        QTest::newRow("data missing") << QByteArray(ok).replace("\"data\":{},", "") << false;
        QTest::newRow("array at the top") << QByteArray("[1]") << false;
        QTest::newRow("not JSON") << QByteArray("{\"v\":1,") << false;
        // The bytes 0xff and 0xfe never occur in valid UTF-8.
        QTest::newRow("malformed UTF-8") << QByteArray("{\"v\":1,\"key\":\"\xff\xfe") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // The time is checked for form and for fitting 64 bits, not for sign, so -5 reads.
        QTest::newRow("negative time") << QByteArray(ok).replace("123", "-5") << true;
    }
    void readsEnvelopes()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, reads);
        QCOMPARE(RoamItem::fromEnvelope(text).has_value(), reads);
    }

    // Every prefix and every single-byte change of an envelope reads or is refused; nothing
    // crashes (run under the sanitizers).
    void damagedEnvelopesNeverCrash()
    {
        // Mixes an unknown member, nesting, an escape, both flags and nested data, so that the
        // damage below lands in many different parts of the parser.
        const QByteArray text = R"({"x":[1,{"y":"\u00e9"}],"v":1,"key":"k","group":"g","secret":true,"data":{"value":"s"},"updatedAt":9,"deviceId":"d","deleted":true})";
        // The intact text must read first; otherwise a count of zero for the prefixes would prove
        // nothing.
        QVERIFY(RoamItem::fromEnvelope(text));
        int read = 0;
        // n stops one short of the full size. Each shorter prefix lacks at least the closing
        // brace, so none may read.
        for (int n = 0; n < text.size(); ++n)
            read += RoamItem::fromEnvelope(text.left(n)).has_value();
        QCOMPARE(read, 0);
        for (int i = 0; i < text.size(); ++i) {
            // These bytes disturb different things: string ends, nesting, encoding and numbers.
            // Some changes leave a valid envelope, such as key "k" turning into "9".
            for (const char c : {'\0', '"', '{', '\xff', '9'}) {
                QByteArray changed = text;
                changed[i] = c;
                // No count is expected here, since either outcome is allowed. What does read must
                // still keep the rule that key and deviceId are not empty.
                if (const auto item = RoamItem::fromEnvelope(changed))
                    QVERIFY(!item->key.isEmpty() && !item->deviceId.isEmpty());
            }
        }
    }

    void lenientMembers()
    {
        // Wrong types in group, secret and deleted don't refuse the envelope; each falls back to
        // its default. The text "true" and the number 1 are not converted to a boolean.
        const auto read = RoamItem::fromEnvelope(
            R"({"v":1,"key":"k","group":5,"secret":"true","deleted":1,"data":{"b":1,"a":2},"updatedAt":7,"deviceId":"d"})");
        QVERIFY(read);
        QCOMPARE(read->group, QString());
        QVERIFY(!read->secret);
        QVERIFY(!read->deleted);
        // Members of data keep the order they were read in; sorting them would put "a" first.
        QCOMPARE(read->data.toJson(), QByteArray(R"({"b":1,"a":2})"));
        QCOMPARE(read->toString(), QStringLiteral("RoamItem(k, 7, d)"));
    }

    void extrasSurviveAndComeFirst()
    {
        // One unknown member sits between known ones and one at the end, to show that their
        // position in the source is not kept.
        const auto read = RoamItem::fromEnvelope(
            R"({"v":1,"key":"k","x":[1],"group":"g","data":{"s":"t"},"updatedAt":9,"deviceId":"d","y":{"z":null}})");
        QVERIFY(read);
        QCOMPARE(read->extras.toJson(), QByteArray(R"({"x":[1],"y":{"z":null}})"));
        // Extras are written first, in the order read, then the known members in a fixed order.
        // Flags that are false are left out, so secret and deleted don't appear.
        QCOMPARE(read->envelopeText(),
                 QByteArray(R"({"x":[1],"y":{"z":null},"v":1,"key":"k","group":"g","data":{"s":"t"},"updatedAt":9,"deviceId":"d"})"));
        // After one rewrite the text is stable: reading and writing it again gives the same bytes.
        QCOMPARE(RoamItem::fromEnvelope(read->envelopeText())->envelopeText(), read->envelopeText());
    }

    void writesTombstonesAndSecrets()
    {
        RoamItem tomb = item(QStringLiteral("sig:p"), 5, QStringLiteral("d"));
        tomb.deleted = true; // still holds data
        // The item still holds {"n":5}, but a tombstone is written with empty data, so a deleted
        // item's old content doesn't leave in its envelope.
        QCOMPARE(tomb.envelopeText(),
                 QByteArray(R"({"v":1,"key":"sig:p","group":"g","data":{},"updatedAt":5,"deviceId":"d","deleted":true})"));
        QVERIFY(tomb.toString().contains(QStringLiteral("墓碑")));
        RoamItem secret = item(QStringLiteral("secret.ai_key"), 6, QStringLiteral("d"));
        secret.secret = true;
        secret.data = OrderedJson::object({{QStringLiteral("value"), QStringLiteral("sk-hidden")}});
        // The secret flag stands between group and data, whereas deleted comes last.
        QCOMPARE(secret.envelopeText(),
                 QByteArray(R"({"v":1,"key":"secret.ai_key","group":"g","secret":true,"data":{"value":"sk-hidden"},"updatedAt":6,"deviceId":"d"})"));
        QVERIFY(secret.toString().contains(QStringLiteral("secret")));
        // The envelope carries the value in full, but the descriptive text must not show it.
        QVERIFY(!secret.toString().contains(QStringLiteral("sk-hidden")));
        const auto back = RoamItem::fromEnvelope(secret.envelopeText());
        QVERIFY(back && back->secret && !back->deleted);
    }

    // One key "k" per row: base, local and remote versions, then the expected sets.
    void merge_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<bool>("skipped");
        QTest::addColumn<QString>("winner"); // "local", "remote" or "" (not in items)
        // As the rows use them: apply means the remote version has to be taken over here, upload
        // that the local one has to be sent, and dropped that the key disappears locally because
        // the remote no longer has it.
        QTest::addColumn<bool>("apply");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("dropped");
        // On equal times the greater device id wins. This row and the next are mirror images, so
        // both devices settle on the version from "b" whichever side they merge from.
        QTest::newRow("equal times, local device b wins") << "" << "10/b" << "10/a" << false << "local" << false << true << false;
        QTest::newRow("equal times, remote device b wins") << "" << "10/a" << "10/b" << false << "remote" << true << false << false;
        // Equal time and device count as the same version, so nothing moves in either direction.
        QTest::newRow("same stamp both sides") << "" << "10/a" << "10/a" << false << "remote" << false << false << false;
        QTest::newRow("remote newer") << "5/a" << "5/a" << "9/b" << false << "remote" << true << false << false;
        QTest::newRow("only local") << "" << "5/a" << "" << false << "local" << false << true << false;
        QTest::newRow("only remote") << "" << "" << "5/a" << false << "remote" << true << false << false;
        // The local version still equals the base, so its absence on the remote means it was
        // removed there. In the next row local moved from 5 to 6, so it survives and is uploaded
        // again.
        QTest::newRow("remote gone, local unchanged") << "5/a" << "5/a" << "" << false << "" << false << false << true;
        QTest::newRow("remote gone, local changed") << "5/a" << "6/a" << "" << false << "local" << false << true << false;
        // Versions are compared by time, not by who changed since the base: local 5 beats remote 4
        // and is uploaded although it never changed.
        QTest::newRow("local unchanged, remote older than base") << "5/a" << "5/a" << "4/b" << false << "local" << false << true << false;
        QTest::newRow("agreed everywhere") << "5/a" << "5/a" << "5/a" << false << "remote" << false << false << false;
        QTest::newRow("local changed since base") << "5/a" << "7/a" << "5/a" << false << "local" << false << true << false;
        // Skipping freezes a key: the newer remote 9/b is ignored, the local version stays among
        // the items, and nothing is applied or uploaded.
        QTest::newRow("skipped with local") << "5/a" << "5/a" << "9/b" << true << "local" << false << false << false;
        QTest::newRow("skipped without local") << "5/a" << "" << "9/b" << true << "" << false << false << false;
        // With neither side holding the key there is nothing left to drop.
        QTest::newRow("only base") << "5/a" << "" << "" << false << "" << false << false << false;
    }
    void merge()
    {
        QFETCH(QString, base);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(bool, skipped);
        QFETCH(QString, winner);
        QFETCH(bool, apply);
        QFETCH(bool, upload);
        QFETCH(bool, dropped);
        const QString k = QStringLiteral("k");
        RoamItemMap b, l, r;
        // An absent version is a missing map entry, not an empty item.
        if (auto v = parseVersion(k, base))
            b.emplace(k, *v);
        if (auto v = parseVersion(k, local))
            l.emplace(k, *v);
        if (auto v = parseVersion(k, remote))
            r.emplace(k, *v);
        RoamKeySet skip;
        if (skipped)
            skip.insert(k);
        const RoamMergeResult result = mergeRoam(b, l, r, skip, 1000, kRoamTombstoneLifetimeMs);
        const auto found = result.items.find(k);
        if (winner.isEmpty()) {
            QVERIFY(found == result.items.end());
        } else {
            QVERIFY(found != result.items.end());
            const RoamItem &expected = winner == QLatin1String("local") ? l.at(k) : r.at(k);
            QVERIFY(found->second.sameVersion(expected));
        }
        QCOMPARE(result.apply.count(k) == 1, apply);
        QCOMPARE(result.upload.count(k) == 1, upload);
        QCOMPARE(result.dropped.count(k) == 1, dropped);
        QCOMPARE(result.skipped.count(k) == 1, skipped);
        // No row contains a tombstone, so nothing can be due for purging.
        QVERIFY(result.remove.empty());
    }

    void tombstonePurgeBoundary()
    {
        const qint64 now = 10'000'000'000;
        RoamItemMap local;
        // "a" is exactly one lifetime old and stays, "b" is one millisecond older and is purged,
        // and "c" is as old as "b" but live, so age alone does not remove it.
        local.emplace(QStringLiteral("a"), item(QStringLiteral("a"), now - kRoamTombstoneLifetimeMs, QStringLiteral("d"), true));
        local.emplace(QStringLiteral("b"), item(QStringLiteral("b"), now - kRoamTombstoneLifetimeMs - 1, QStringLiteral("d"), true));
        local.emplace(QStringLiteral("c"), item(QStringLiteral("c"), now - kRoamTombstoneLifetimeMs - 1, QStringLiteral("d")));
        const auto result = mergeRoam({}, local, {}, {}, now, kRoamTombstoneLifetimeMs);
        QCOMPARE(keys(result.remove), QStringLiteral("b"));
        // A purged key stays among the items and may also be uploaded.
        QCOMPARE(result.items.count(QStringLiteral("b")), size_t(1));
        // With no base and no remote, all three count as local only and are uploaded.
        QCOMPARE(keys(result.upload), QStringLiteral("a,b,c"));
    }

    void keysComeInCodeUnitOrder()
    {
        RoamItemMap local, remote;
        // Inserted out of order on purpose, so the order checked below has to come from the result
        // map.
        for (const char *key : {"b", "B", "a", "instance:z", "app.ai"})
            local.emplace(QString::fromLatin1(key), item(QString::fromLatin1(key), 1, QStringLiteral("d")));
        remote.emplace(QStringLiteral("0"), item(QStringLiteral("0"), 1, QStringLiteral("e")));
        const auto result = mergeRoam({}, local, remote, {}, 5, kRoamTombstoneLifetimeMs);
        QStringList order;
        for (const auto &[key, value] : result.items)
            order.append(key);
        // Digits sort before capitals and capitals before small letters: "0" is 0x30, "B" 0x42,
        // "a" 0x61. A locale-aware order would put "B" next to "b". A prefix such as "a" comes
        // before "app.ai".
        QCOMPARE(order.join(QLatin1Char(',')), QStringLiteral("0,B,a,app.ai,b,instance:z"));
        QCOMPARE(keys(result.apply), QStringLiteral("0"));
        // The five local keys are uploaded and the single remote one is applied, which makes six
        // items.
        QCOMPARE(result.toString(), QStringLiteral("RoamMergeResult(items: 6, apply: 1, upload: 5, delete: 0, skipped: 0, dropped: 0)"));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_roam_item, TstRoamItem)
#include "tst_roam_item.moc"
