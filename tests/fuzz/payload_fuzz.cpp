// Tagged payloads come from peers: the reader must stay inside the payload
// whatever it holds, in every mode. What it accepts must also be writable
// again in the same places and forms, and the written payload must read
// back as the same items: a text the writer had to mend still stays one
// item.

#include "TaggedPayloadReader.h"
#include "TaggedPayloadWriter.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using payload::Item;
using payload::PayloadReader;
using payload::PayloadWriter;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

std::vector<Item> readAll(const std::string& p, PayloadReader::Mode mode)
{
    PayloadReader r(p, mode);
    std::vector<Item> items;
    Item item;
    size_t last = 0;
    while (r.next(item)) {
        check(item.offset < p.size() && (items.empty() || item.offset > last));
        if (item.kind == Item::Kind::TEXT || item.kind == Item::Kind::NUMBER)
            check(p.compare(item.offset, std::string(payload::keyName(item.key)).size(),
                            payload::keyName(item.key)) == 0);
        last = item.offset;
        items.push_back(item);
    }
    check(item.kind == Item::Kind::END || item.kind == Item::Kind::FAULT);
    check(item.offset <= p.size());
    Item again;
    check(!r.next(again) && again.kind == item.kind && again.offset == item.offset);
    items.push_back(item);
    return items;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string p(reinterpret_cast<const char*>(data), size);
    readAll(p, PayloadReader::Mode::SKIP_NODE_GROUPS);
    readAll(p, PayloadReader::Mode::NODE_GROUPS_ONLY);
    const std::vector<Item> items = readAll(p, PayloadReader::Mode::ALL);

    PayloadWriter w;
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        const Item& it = items[i];
        PayloadWriter::Result rc = PayloadWriter::Result::WRITTEN;
        switch (it.kind) {
        case Item::Kind::OPEN:
            rc = w.openGroup(it.group);
            break;
        case Item::Kind::CLOSE:
            rc = w.closeGroup();
            break;
        case Item::Kind::TEXT:
            rc = w.putText(it.key, it.text);
            check(rc != PayloadWriter::Result::OMITTED);
            break;
        default:
            rc = w.putNumber(it.key, it.number);
            break;
        }
        check(rc != PayloadWriter::Result::REFUSED);
    }
    if (w.group() != payload::Group::TOP)
        check(w.closeGroup() == PayloadWriter::Result::WRITTEN);

    const std::vector<Item> again = readAll(w.bytes(), PayloadReader::Mode::ALL);
    check(again.back().kind == Item::Kind::END && again.size() + 1 >= items.size());
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        check(again[i].kind == items[i].kind && again[i].group == items[i].group);
        if (items[i].kind == Item::Kind::TEXT || items[i].kind == Item::Kind::NUMBER)
            check(again[i].key == items[i].key && again[i].number == items[i].number);
    }
    return 0;
}
