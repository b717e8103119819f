#ifndef TAGGED_PAYLOAD_H
#define TAGGED_PAYLOAD_H

// The tagged payload: the byte string of every explore reply and device
// event. Items are tags, keys with a one-word text and keys with a raw
// little-endian number, separated by blanks. A number can hold any byte, so
// nothing but its key tells how many bytes it takes: this table is the one
// place that says which keys exist, where each may stand and in what form.

#include <cstddef>
#include <cstdint>
#include <string>

namespace payload {

// Where an item stands: outside every group, or inside one of them.
// Groups do not nest.
enum class Group : uint8_t { TOP, BACKPLANE, BOXSM, ENVIRON, SWVERSION, FRU, SMNODE, NODE, PORT };
const size_t GROUP_COUNT = 9;

enum class Form : uint8_t {
    NONE,           // the key does not stand in this place
    TEXT,           // one word
    QUOTED,         // always in double quotes, may span words
    QUOTED_OR_TEXT, // in double or single quotes when quoted, else one word
    NUM2,
    NUM4,
    NUM8
};

enum class Key : uint8_t {
    EXPSTATE, BOXNAME, BOXLOCCODE, BOXTYPE, BOXSTATE, BOXMODEL, IDENTIFY, FRAME, CAGE,
    LOCALTIME, NUMNODES, NUMFRUS,
    SN, PCASN, PCAASMNUM, FRUNUM, MACADR, CHASSISID,
    MODE, ADMIN, PRIORITY, PREFIX, SMGUID, PARTITIONS, SMLOCCODE,
    ENVTYPE, ENVID, ENVSTATUS, PWRTYPE, PWRVOLTAGE, FANSPEED, SENSORSLOTID, SENSORTEMPERATURE,
    CURVER, PREVVER, NEWVER,
    FRULOCCODE, FRUSN, FRUPN, FRUCCIN, FRUTYPE, POSTSTATUS,
    NODEGUID, SYSIMAGEGUID, TYPE, NUMPORTS,
    LOCCODE, NUMLHCAS, STATE, IFTYPE, P1NODEGUID, P2NODEGUID, NODEPREFIX, P1CONNSTATE,
    P2CONNSTATE, LHCALPAR, LPARID, P1EVENTID, P2EVENTID,
    INDEX, SLOTID, PORTNUM, PORTGUID, PORTADMIN, PHYSSTATE, PORTSTATE, WIDTHENABLED,
    WIDTHACTIVE, WIDTHSUPPORTED, NBRTYPE, NBRPORTGUID, NBRINDEX, NBRSLOTID, NBRPORTNUM,
    PORTPREFIX,
    IP, EVENTTYPE, EVENTID, TRAPNAME, CARDNUM, TRAPPREFIX, PARTITIONTYPE, PORTGID,
    MULTICASTGID, DESCRIPTION, CAUSE, SWITCHID, SENSORID, CHASSISGUID
};
const size_t KEY_COUNT = static_cast<size_t>(Key::CHASSISGUID) + 1;

// The key's text as it stands in a payload.
const char* keyName(Key key);

// The key's form in that place; Form::NONE when it does not stand there.
// PORTNUM and FRUTYPE have another form at the top than inside their group.
Form keyForm(Key key, Group group);

// Bytes of a number form (2, 4 or 8); 0 for the text forms.
unsigned numberWidth(Form form);

// What a word is, compared exactly (case matters): a key (set in key), an
// opening or a closing tag (set in group), or nothing of the format.
enum class WordKind : uint8_t { NONE, KEY, OPEN, CLOSE };
WordKind classifyWord(const std::string& word, Key& key, Group& group);

// The key whose text is exactly word; false for none.
bool findKey(const std::string& word, Key& key);

// Opening and closing tag texts ("[FRU]" / "[/FRU]", "BACKPLANE" /
// "/BACKPLANE"); empty for Group::TOP.
const char* openTag(Group group);
const char* closeTag(Group group);

// The group that word opens or closes; false for no tag.
bool findOpenTag(const std::string& word, Group& group);
bool findCloseTag(const std::string& word, Group& group);

// A text value made safe to write in that form: always one item, never read
// as more. For TEXT, white space becomes '_' (a trailing run of blanks stays,
// as it only adds a separator), and a leading quote becomes '_', since
// readers would open a quoted value there. For a quoted value, an inner copy
// of its quote character becomes the other quote character, a control byte
// becomes a blank, and white space after the opening quote is dropped (a lone
// quote reads as a whole value). QUOTED always gets its double quotes;
// QUOTED_OR_TEXT is quoted when the text comes enclosed in matching quotes,
// else a TEXT. In every form '[' becomes '(' and ']' becomes ')', so that no
// word of a value is a tag. changed is set when the content differs from what
// was given (the enclosing quotes aside).
std::string mendText(Form form, const std::string& value, bool& changed);

} // namespace payload

#endif
