/*
 * Describes a tagged text format in two tables: the keys with the groups they may stand in and the
 * form of their values, and the words that open and close each group. Lookups by Key or Group
 * index the tables directly, while lookups by word go through one hash index built from both
 * tables on first use. mendText() works apart from them: given a form, it replaces characters in a
 * value that could be read as structure and reports whether the content changed.
 */
#include "TaggedPayload.h"

#include <unordered_map>

namespace payload {

namespace {

// Gives each group one bit, so places can hold a set of them: a group of value 3 becomes 8, and
// BACKPLANE | FRU admits either. Sixteen groups are the most a uint16_t can hold.
constexpr uint16_t at(Group g) { return static_cast<uint16_t>(1u << static_cast<unsigned>(g)); }

const uint16_t TOP = at(Group::TOP);
const uint16_t BACKPLANE = at(Group::BACKPLANE);
const uint16_t BOXSM = at(Group::BOXSM);
const uint16_t ENVIRON = at(Group::ENVIRON);
const uint16_t SWVERSION = at(Group::SWVERSION);
const uint16_t FRU = at(Group::FRU);
const uint16_t SMNODE = at(Group::SMNODE);
const uint16_t NODE = at(Group::NODE);
const uint16_t PORT = at(Group::PORT);

struct KeyDef {
    Key key;
    const char* name;
    Form form;       // in every place of places...
    uint16_t places;
    Form top_form;   // ...except at the top, when this is not NONE
};

const Form T = Form::TEXT;
const Form Q = Form::QUOTED;
const Form QT = Form::QUOTED_OR_TEXT;
const Form N2 = Form::NUM2;
const Form N4 = Form::NUM4;
const Form N8 = Form::NUM8;
const Form NO = Form::NONE;

// In Key order. Places include those that readers accept and no writer of
// the system uses (FRAME, CAGE, NEWVER, FRUTYPE in a FRU group, LHCALPAR and
// LPARID at the top).
const KeyDef KEYS[KEY_COUNT] = {
    {Key::EXPSTATE, "EXPSTATE", N4, TOP, NO},
    {Key::BOXNAME, "BOXNAME", Q, TOP, NO},
    {Key::BOXLOCCODE, "BOXLOCCODE", T, TOP, NO},
    {Key::BOXTYPE, "BOXTYPE", T, TOP, NO},
    {Key::BOXSTATE, "BOXSTATE", N4, TOP, NO},
    {Key::BOXMODEL, "BOXMODEL", T, TOP, NO},
    {Key::IDENTIFY, "IDENTIFY", N4, TOP, NO},
    {Key::FRAME, "FRAME", N2, TOP, NO},
    {Key::CAGE, "CAGE", N2, TOP, NO},
    {Key::LOCALTIME, "LOCALTIME", T, TOP, NO},
    {Key::NUMNODES, "NUMNODES", N2, TOP, NO},
    {Key::NUMFRUS, "NUMFRUS", N2, TOP, NO},
    {Key::SN, "SN", T, BACKPLANE, NO},
    {Key::PCASN, "PCASN", T, BACKPLANE, NO},
    {Key::PCAASMNUM, "PCAASMNUM", T, BACKPLANE, NO},
    {Key::FRUNUM, "FRUNUM", T, BACKPLANE | FRU, NO},
    {Key::MACADR, "MACADR", T, BACKPLANE, NO},
    {Key::CHASSISID, "CHASSISID", N8, BACKPLANE, NO},
    {Key::MODE, "MODE", N4, BOXSM, NO},
    {Key::ADMIN, "ADMIN", N4, BOXSM, NO},
    {Key::PRIORITY, "PRIORITY", N2, BOXSM, NO},
    {Key::PREFIX, "PREFIX", T, BOXSM, NO},
    {Key::SMGUID, "SMGUID", T, BOXSM, NO},
    {Key::PARTITIONS, "PARTITIONS", T, BOXSM | PORT | TOP, NO},
    {Key::SMLOCCODE, "SMLOCCODE", T, BOXSM, NO},
    {Key::ENVTYPE, "ENVTYPE", N4, ENVIRON, NO},
    {Key::ENVID, "ENVID", N4, ENVIRON, NO},
    {Key::ENVSTATUS, "ENVSTATUS", N4, ENVIRON, NO},
    {Key::PWRTYPE, "PWRTYPE", T, ENVIRON, NO},
    {Key::PWRVOLTAGE, "PWRVOLTAGE", N4, ENVIRON, NO},
    {Key::FANSPEED, "FANSPEED", N4, ENVIRON, NO},
    {Key::SENSORSLOTID, "SENSORSLOTID", N4, ENVIRON, NO},
    {Key::SENSORTEMPERATURE, "SENSORTEMPERATURE", N4, ENVIRON, NO},
    {Key::CURVER, "CURVER", T, SWVERSION, NO},
    {Key::PREVVER, "PREVVER", T, SWVERSION, NO},
    {Key::NEWVER, "NEWVER", T, SWVERSION, NO},
    {Key::FRULOCCODE, "FRULOCCODE", T, FRU, NO},
    {Key::FRUSN, "FRUSN", T, FRU, NO},
    {Key::FRUPN, "FRUPN", T, FRU, NO},
    {Key::FRUCCIN, "FRUCCIN", N2, FRU, NO},
    {Key::FRUTYPE, "FRUTYPE", N4, FRU | TOP, T},
    {Key::POSTSTATUS, "POSTSTATUS", N4, FRU, NO},
    {Key::NODEGUID, "NODEGUID", T, SMNODE | NODE | PORT | TOP, NO},
    {Key::SYSIMAGEGUID, "SYSIMAGEGUID", T, SMNODE, NO},
    {Key::TYPE, "TYPE", N4, SMNODE | NODE, NO},
    {Key::NUMPORTS, "NUMPORTS", N2, SMNODE, NO},
    {Key::LOCCODE, "LOCCODE", T, NODE | PORT | TOP, NO},
    {Key::NUMLHCAS, "NUMLHCAS", N2, NODE, NO},
    {Key::STATE, "STATE", N4, NODE, NO},
    {Key::IFTYPE, "IFTYPE", N4, NODE, NO},
    {Key::P1NODEGUID, "P1NODEGUID", T, NODE, NO},
    {Key::P2NODEGUID, "P2NODEGUID", T, NODE, NO},
    {Key::NODEPREFIX, "NODEPREFIX", T, NODE, NO},
    {Key::P1CONNSTATE, "P1CONNSTATE", N4, NODE, NO},
    {Key::P2CONNSTATE, "P2CONNSTATE", N4, NODE, NO},
    {Key::LHCALPAR, "LHCALPAR", QT, NODE | TOP, NO},
    {Key::LPARID, "LPARID", N2, NODE | TOP, NO},
    {Key::P1EVENTID, "P1EVENTID", N4, NODE, NO},
    {Key::P2EVENTID, "P2EVENTID", N4, NODE, NO},
    {Key::INDEX, "INDEX", N2, PORT | TOP, NO},
    {Key::SLOTID, "SLOTID", N2, PORT, NO},
    {Key::PORTNUM, "PORTNUM", N2, PORT | TOP, N4},
    {Key::PORTGUID, "PORTGUID", T, PORT, NO},
    {Key::PORTADMIN, "PORTADMIN", N4, PORT, NO},
    {Key::PHYSSTATE, "PHYSSTATE", N4, PORT, NO},
    {Key::PORTSTATE, "PORTSTATE", N4, PORT, NO},
    {Key::WIDTHENABLED, "WIDTHENABLED", N4, PORT, NO},
    {Key::WIDTHACTIVE, "WIDTHACTIVE", N4, PORT, NO},
    {Key::WIDTHSUPPORTED, "WIDTHSUPPORTED", N4, PORT, NO},
    {Key::NBRTYPE, "NBRTYPE", N4, PORT, NO},
    {Key::NBRPORTGUID, "NBRPORTGUID", T, PORT, NO},
    {Key::NBRINDEX, "NBRINDEX", N2, PORT, NO},
    {Key::NBRSLOTID, "NBRSLOTID", N2, PORT, NO},
    {Key::NBRPORTNUM, "NBRPORTNUM", N2, PORT, NO},
    {Key::PORTPREFIX, "PORTPREFIX", T, PORT, NO},
    {Key::IP, "IP", T, TOP, NO},
    {Key::EVENTTYPE, "EVENTTYPE", N4, TOP, NO},
    {Key::EVENTID, "EVENTID", N4, TOP, NO},
    {Key::TRAPNAME, "TRAPNAME", N4, TOP, NO},
    {Key::CARDNUM, "CARDNUM", N4, TOP, NO},
    {Key::TRAPPREFIX, "TRAPPREFIX", T, TOP, NO},
    {Key::PARTITIONTYPE, "PARTITIONTYPE", T, TOP, NO},
    {Key::PORTGID, "PORTGID", T, TOP, NO},
    {Key::MULTICASTGID, "MULTICASTGID", T, TOP, NO},
    {Key::DESCRIPTION, "DESCRIPTION", QT, TOP, NO},
    {Key::CAUSE, "CAUSE", QT, TOP, NO},
    {Key::SWITCHID, "SWITCHID", N4, TOP, NO},
    {Key::SENSORID, "SENSORID", N4, TOP, NO},
    {Key::CHASSISGUID, "CHASSISGUID", T, TOP, NO},
};

struct TagDef {
    const char* open;
    const char* close;
};

// In Group order, since openTag() and closeTag() use the group's value as index. The top has no
// tags, so its entry is empty.
const TagDef TAGS[GROUP_COUNT] = {
    {"", ""},
    {"BACKPLANE", "/BACKPLANE"},
    {"[BOXSM]", "[/BOXSM]"},
    {"[ENVIRON]", "[/ENVIRON]"},
    {"[SWVERSION]", "[/SWVERSION]"},
    {"[FRU]", "[/FRU]"},
    {"[SMNODE]", "[/SMNODE]"},
    {"[NODE]", "[/NODE]"},
    {"[PORT]", "[/PORT]"},
};

struct Word {
    WordKind kind;
    uint8_t id; // the Key or the Group
};

// Keys and tags alike, so that a reader tells what a word is with one lookup.
const std::unordered_map<std::string, Word>& wordIndex()
{
    // Built by the first call; C++ runs the initialiser of a static local once even when threads
    // arrive together, and afterwards the map is only read. emplace keeps the first entry for a
    // word, so key names and tags must all differ.
    static const std::unordered_map<std::string, Word> index = [] {
        std::unordered_map<std::string, Word> m;
        for (const KeyDef& d : KEYS)
            m.emplace(d.name, Word{WordKind::KEY, static_cast<uint8_t>(d.key)});
        // Starts at 1 to keep out the top's empty tags; otherwise an empty word would count as an
        // opening tag.
        for (size_t g = 1; g < GROUP_COUNT; ++g) {
            m.emplace(TAGS[g].open, Word{WordKind::OPEN, static_cast<uint8_t>(g)});
            m.emplace(TAGS[g].close, Word{WordKind::CLOSE, static_cast<uint8_t>(g)});
        }
        return m;
    }();
    return index;
}

bool isWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isQuote(char c) { return c == '"' || c == '\''; }

// Every tag but the backplane's holds a bracket, and a word can only be taken
// for a key outside a value: with no bracket left in a value, no text a peer
// or an operator sends can stand as structure for any reader.
char mendBracket(char c)
{
    if (c == '[')
        return '(';
    if (c == ']')
        return ')';
    return c;
}

std::string mendPlain(const std::string& v)
{
    // Blanks at the end are kept and the others become underscores: " a [b]  " turns into "_a_(b)
    // ". Only the blank itself counts as trailing, so a tab at the end becomes an underscore. The
    // length does not change.
    size_t keep_from = v.size(); // start of the trailing run of blanks
    while (keep_from > 0 && v[keep_from - 1] == ' ')
        --keep_from;
    std::string out = v;
    if (keep_from == 0)
        keep_from = v.size(); // nothing but blanks: all of them are mended
    for (size_t i = 0; i < keep_from; ++i)
        if (isWhite(static_cast<unsigned char>(out[i])))
            out[i] = '_';
        else
            out[i] = mendBracket(out[i]);
    // A plain value must not begin like a quoted one; a quote further in stays.
    if (!out.empty() && isQuote(out[0]))
        out[0] = '_';
    return out;
}

// inner: the value between its quotes, which are q.
std::string mendQuoted(const std::string& inner, char q, bool& changed)
{
    // A quote of the enclosing kind is swapped for the other kind, so the value closes only at its
    // last character: say "hi" inside double quotes becomes say 'hi'.
    const char other = q == '"' ? '\'' : '"';
    std::string out;
    out.reserve(inner.size() + 2);
    out.push_back(q);
    for (char ch : inner) {
        // Unsigned, so bytes from 0x80 up, as in UTF-8 text, do not compare as below 0x20 and pass
        // unchanged.
        const unsigned char c = static_cast<unsigned char>(ch);
        char m = ch;
        if (ch == q)
            m = other;
        else if (c < 0x20 || c == 0x7F)
            m = ' ';
        else
            m = mendBracket(ch);
        // Size 1 means only the opening quote is in place, so leading blanks are left out, and
        // with them control characters just turned into blanks. After the first kept character
        // blanks stay.
        if (out.size() == 1 && isWhite(static_cast<unsigned char>(m)))
            continue;
        out.push_back(m);
    }
    out.push_back(q);
    // Compares what lies between the quotes, so adding the quotes themselves is not reported as a
    // change.
    changed = out.compare(1, out.size() - 2, inner) != 0;
    return out;
}

} // namespace

// The key's value is the row number, so KEYS must keep Key order and key must be below KEY_COUNT.
const char* keyName(Key key) { return KEYS[static_cast<size_t>(key)].name; }

Form keyForm(Key key, Group group)
{
    const KeyDef& d = KEYS[static_cast<size_t>(key)];
    if ((d.places & at(group)) == 0)
        return Form::NONE;
    // FRUTYPE is NUM4 in a FRU group but TEXT at the top; PORTNUM goes from NUM2 in a PORT group
    // to NUM4.
    if (group == Group::TOP && d.top_form != Form::NONE)
        return d.top_form;
    return d.form;
}

unsigned numberWidth(Form form)
{
    switch (form) {
    case Form::NUM2:
        return 2;
    case Form::NUM4:
        return 4;
    case Form::NUM8:
        return 8;
    default:
        return 0;
    }
}

// Sets only the argument that fits the result: key for a key, group for either tag, neither for an
// unknown word. The match is on the whole word and its case.
WordKind classifyWord(const std::string& word, Key& key, Group& group)
{
    const auto& index = wordIndex();
    auto it = index.find(word);
    if (it == index.end())
        return WordKind::NONE;
    if (it->second.kind == WordKind::KEY)
        key = static_cast<Key>(it->second.id);
    else
        group = static_cast<Group>(it->second.id);
    return it->second.kind;
}

bool findKey(const std::string& word, Key& key)
{
    Group g = Group::TOP;
    return classifyWord(word, key, g) == WordKind::KEY;
}

const char* openTag(Group group) { return TAGS[static_cast<size_t>(group)].open; }
const char* closeTag(Group group) { return TAGS[static_cast<size_t>(group)].close; }

// classifyWord() fills group for either kind of tag, so [/FRU] gives false here and yet leaves
// group at FRU.
bool findOpenTag(const std::string& word, Group& group)
{
    Key k = Key::EXPSTATE;
    return classifyWord(word, k, group) == WordKind::OPEN;
}

bool findCloseTag(const std::string& word, Group& group)
{
    Key k = Key::EXPSTATE;
    return classifyWord(word, k, group) == WordKind::CLOSE;
}

std::string mendText(Form form, const std::string& value, bool& changed)
{
    changed = false;
    if (form == Form::QUOTED) {
        size_t from = 0;
        size_t to = value.size();
        // One double quote is taken off each end if present, and mendQuoted() puts both back. When
        // the value is a single quote, this test takes it and to > from keeps the next one from
        // taking it again, which leaves an empty value.
        if (to > from && value[from] == '"')
            ++from;
        if (to > from && value[to - 1] == '"')
            --to;
        return mendQuoted(value.substr(from, to - from), '"', changed);
    }
    // The quote kind already in the value is kept: 'a b' stays quoted, while a b without quotes
    // becomes a_b. The size test keeps a lone quote from counting as both ends; it goes on as
    // plain text and becomes an underscore.
    if (form == Form::QUOTED_OR_TEXT && value.size() >= 2 && isQuote(value[0]) &&
        value.back() == value[0])
        return mendQuoted(value.substr(1, value.size() - 2), value[0], changed);
    std::string out = mendPlain(value);
    changed = out != value;
    return out;
}

} // namespace payload
