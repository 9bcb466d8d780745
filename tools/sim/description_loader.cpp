// The JSON description schema: devices with addresses, command tables of
// answers and faults, and the replies to unknown commands and broken requests.
#include "description_loader.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "json_key_place.hpp"
#include "number_text.hpp"
#include "request_reader.hpp"
#include "signal_table.hpp"

using nlohmann::json;

namespace {
constexpr long maxDelayMs = 60000;
// A value may stand for up to a day.
constexpr long maxStepMs = 24L * 60 * 60 * 1000;
// Far beyond any description a person would write.
constexpr size_t maxDescriptionBytes = 16 * 1024 * 1024;

// Text from the file as a JSON string: quoted, with control characters such
// as NUL escaped, so a message shows all of it.
std::string quotedText(const std::string& text) {
    // dump also escapes quotes and backslashes. It throws on text that is not valid UTF-8, but
    // strings that come out of the parser have passed that check.
    return json(text).dump();
}

// Where in the description a value stands, for messages such as
// "devices.json: devices[0].commands.0x10.word: must be ...".
class Place {
public:
    Place(std::string origin, std::string where)
        : origin(std::move(origin)), where(std::move(where)) {}
    // Returns a longer copy and leaves this Place as it was, so one parent can serve all its
    // children in a loop.
    Place key(const std::string& name) const {
        std::string shown = quotedText(name);
        // Drops the surrounding quotes but keeps the escapes, so a key holding a line break still
        // shows on one line of the message.
        shown = shown.substr(1, shown.size() - 2);
        return Place(origin, where.empty() ? shown : where + "." + shown);
    }
    Place index(size_t i) const { return Place(origin, where + "[" + std::to_string(i) + "]"); }
    [[noreturn]] void fail(const std::string& message) const {
        throw DescriptionError(origin + ": " + (where.empty() ? "" : where + ": ") + message);
    }

private:
    std::string origin;
    std::string where;
};

// Both ends are inclusive, and 3.0 is refused because JSON stores it as a floating-point number.
// high must not be negative, as it is cast to unsigned for the comparison below.
long integerIn(const json& value, long low, long high, const Place& place) {
    if (!value.is_number_integer())
        place.fail("must be an integer from " + std::to_string(low) + " to " +
                   std::to_string(high));
    // Unsigned JSON numbers beyond long would wrap; they are out of range anyway.
    if (value.is_number_unsigned() &&
        value.get<unsigned long long>() > static_cast<unsigned long long>(high))
        place.fail("must be an integer from " + std::to_string(low) + " to " +
                   std::to_string(high));
    long number = value.get<long>();
    if (number < low || number > high)
        place.fail("must be an integer from " + std::to_string(low) + " to " +
                   std::to_string(high));
    return number;
}

bool trueFlag(const json& value, const Place& place) {
    if (!value.is_boolean())
        place.fail("must be true or false");
    return value.get<bool>();
}

// Hex digits in pairs; blanks between the pairs are allowed for reading ease.
Bytes hexBytes(const json& value, size_t minimum, const Place& place) {
    if (!value.is_string())
        place.fail("must be a string of hex bytes such as \"33 44\"");
    const std::string text = value.get<std::string>();
    // An empty string stands for zero bytes and skips parseHex. Whether that is allowed is left to
    // the minimum: "data" takes 0 bytes, while "raw" and "noise" need at least 1.
    auto bytes = text.empty() ? Bytes() : parseHex(text);
    if (!bytes)
        place.fail(quotedText(text) + " is not a string of hex bytes such as \"33 44\"");
    if (bytes->size() < minimum || bytes->size() > maxDescribedBytes)
        place.fail("must hold " + std::to_string(minimum) + " to " +
                   std::to_string(maxDescribedBytes) + " bytes");
    return *bytes;
}

// "ACK, NOD, ...", the names a description may give a signal by.
std::string signalNames() {
    std::string list;
    for (int code : Signal::codes())
        list += (list.empty() ? "" : ", ") + Signal::abbrev(code);
    return list;
}

long signalCode(const json& value, const Place& place) {
    if (value.is_string()) {
        auto code = Signal::code(value.get<std::string>());
        if (!code)
            place.fail(quotedText(value.get<std::string>()) + " is no signal; use one of " +
                       signalNames() + " or a code from 0 to 255");
        return *code;
    }
    return integerIn(value, 0, 255, place);
}

// Command ids are object keys, so they come as text: decimal or 0x hex.
unsigned commandId(const std::string& key, const Place& place) {
    // Empty and negative text is turned away before parseNumber sees it, so both get the same
    // message as any other bad id.
    auto id = key.empty() || key[0] == '-' ? std::nullopt : parseNumber(key);
    if (!id || *id > 255)
        place.fail(quotedText(key) + " is no command id; use 0 to 255, decimal or 0x hex");
    return static_cast<unsigned>(*id);
}

const std::set<std::string> answerKeys = {"byte", "word", "long", "data", "echo", "signal", "raw"};
// The answers that may be a list of values, answered in turn on a clock.
const std::set<std::string> steppedKeys = {"byte", "word", "long", "data"};
const std::set<std::string> faultKeys = {"delayMs", "pieces",   "gapMs",  "leadingEnds",
                                         "noise",   "badCheck", "silent", "overlong"};

std::string keyList(const std::set<std::string>& keys) {
    std::string list;
    for (const std::string& key : keys)
        list += (list.empty() ? "" : ", ") + key;
    return list;
}

void requireObject(const json& value, const Place& place, const std::string& what) {
    if (!value.is_object())
        place.fail("must be an object (" + what + ")");
}

// The key must be one of answerKeys. The final else relies on that and reads the value as "raw"
// without looking at the key.
Answer parseAnswer(const std::string& key, const json& value, const Place& place) {
    Answer answer;
    if (key == "byte") {
        answer.kind = Answer::Kind::Byte;
        answer.value = integerIn(value, 0, 0xFF, place);
    } else if (key == "word") {
        answer.kind = Answer::Kind::Word;
        answer.value = integerIn(value, 0, 0xFFFF, place);
    } else if (key == "long") {
        answer.kind = Answer::Kind::Long;
        // The range joins signed and unsigned 24-bit numbers, so -2 and 16777214 are both accepted
        // and give the same three bytes, FE FF FF.
        answer.value = integerIn(value, -0x800000, 0xFFFFFF, place);
    } else if (key == "data") {
        answer.kind = Answer::Kind::Data;
        answer.bytes = hexBytes(value, 0, place);
    } else if (key == "echo") {
        // The key alone chooses the answer, so false would leave a reply with an answer key but no
        // answer.
        if (!trueFlag(value, place))
            place.fail("must be true when given");
        answer.kind = Answer::Kind::Echo;
    } else if (key == "signal") {
        answer.kind = Answer::Kind::Signal;
        answer.value = signalCode(value, place);
    } else {
        answer.kind = Answer::Kind::Raw;
        answer.bytes = hexBytes(value, 1, place);
    }
    return answer;
}

// One value, or a list of them to step through.
std::vector<Answer> parseAnswers(const std::string& key, const json& value, const Place& place) {
    if (!value.is_array() || !steppedKeys.count(key))
        return {parseAnswer(key, value, place)};
    if (value.empty())
        place.fail("is an empty list; give a value, or a list of values and \"stepMs\"");
    std::vector<Answer> answers;
    for (size_t i = 0; i < value.size(); ++i)
        answers.push_back(parseAnswer(key, value[i], place.index(i)));
    return answers;
}

// Fills in one field and leaves the others alone, so parseReply can call it once per key on the
// same Fault. The key must be one of faultKeys, since the last branch takes it to be "overlong".
void parseFault(const std::string& key, const json& value, const Place& place, Fault& fault) {
    if (key == "delayMs") {
        fault.delayMs = static_cast<int>(integerIn(value, 0, maxDelayMs, place));
    } else if (key == "gapMs") {
        fault.gapMs = static_cast<int>(integerIn(value, 0, maxDelayMs, place));
    } else if (key == "pieces") {
        if (!value.is_array() || value.empty())
            place.fail("must be a list of piece sizes such as [2, 3]");
        for (size_t i = 0; i < value.size(); ++i)
            fault.pieces.push_back(static_cast<size_t>(
                integerIn(value[i], 1, static_cast<long>(maxDescribedBytes), place.index(i))));
    } else if (key == "leadingEnds") {
        fault.leadingEnds =
            static_cast<size_t>(integerIn(value, 0, static_cast<long>(maxDescribedBytes), place));
    } else if (key == "noise") {
        fault.noise = hexBytes(value, 1, place);
    } else if (key == "badCheck") {
        fault.badCheck = trueFlag(value, place);
    } else if (key == "silent") {
        fault.silent = trueFlag(value, place);
    } else {
        fault.overlong =
            static_cast<size_t>(integerIn(value, 1, static_cast<long>(maxDescribedBytes), place));
    }
}

// "lineEcho": true or false, or the faults of the echo, which imply true.
EchoPlay parseEcho(const json& value, const Place& place) {
    EchoPlay echo;
    if (value.is_boolean()) {
        echo.on = value.get<bool>();
        return echo;
    }
    requireObject(value, place, "true, false, or echo faults: pieces, gapMs, cutAfter, changeByte");
    const long most = static_cast<long>(maxDescribedBytes);
    for (const auto& [key, item] : value.items()) {
        const Place here = place.key(key);
        if (key == "pieces") {
            Fault pieces;
            parseFault(key, item, here, pieces);
            echo.pieces = pieces.pieces;
        } else if (key == "gapMs") {
            echo.gapMs = static_cast<int>(integerIn(item, 0, maxDelayMs, here));
        } else if (key == "cutAfter") {
            echo.cutAfter = static_cast<size_t>(integerIn(item, 0, most, here));
        } else if (key == "changeByte") {
            // A byte past the longest frame the device takes could never be changed.
            echo.changeByte =
                static_cast<size_t>(integerIn(item, 0, static_cast<long>(requestLimit) - 1, here));
        } else {
            here.fail("unknown key; an echo has pieces, gapMs, cutAfter and changeByte");
        }
    }
    if (echo.gapMs != 0 && echo.pieces.empty())
        place.fail("\"gapMs\" needs \"pieces\"");
    return echo;
}

// The answers to an ask, whose request is an address and a command id: a
// frame of at least four bytes, check byte and END included.
bool isAskAnswer(Answer::Kind kind) {
    return kind == Answer::Kind::Byte || kind == Answer::Kind::Word || kind == Answer::Kind::Long ||
           kind == Answer::Kind::Data;
}
constexpr size_t askFrameBytes = 4;

bool isDataAnswer(Answer::Kind kind) {
    return kind == Answer::Kind::Byte || kind == Answer::Kind::Word || kind == Answer::Kind::Long ||
           kind == Answer::Kind::Data || kind == Answer::Kind::Echo;
}

// Refuses a reply whose parts do not make one: two answers or none, an
// answer that a silent or overlong reply never sends, a fault that needs
// what the reply lacks.
void checkReply(const Reply& reply, const std::string& answerKey, const Place& place) {
    const Fault& fault = reply.fault;
    bool replaced = fault.silent || fault.overlong != 0;
    if (fault.silent && fault.overlong != 0)
        place.fail("cannot be both silent and overlong");
    if (replaced && !answerKey.empty())
        place.fail("\"" + answerKey + "\" is never sent when the reply is " +
                   (fault.silent ? "silent" : "overlong"));
    if (!replaced && answerKey.empty())
        place.fail("needs an answer (" + keyList(answerKeys) + ") or \"silent\" or \"overlong\"");
    if (fault.badCheck && !isDataAnswer(reply.answer.kind))
        place.fail("\"badCheck\" needs a data answer (byte, word, long, data or echo)");
    if (fault.gapMs != 0 && fault.pieces.empty())
        place.fail("\"gapMs\" needs \"pieces\"");
    if (isAskAnswer(reply.answer.kind) && reply.echo.changeByte &&
        *reply.echo.changeByte >= askFrameBytes)
        place.key("lineEcho")
            .key("changeByte")
            .fail("byte " + std::to_string(*reply.echo.changeByte) +
                  " is beyond the request an ask sends (" + std::to_string(askFrameBytes) +
                  " bytes: 0 to " + std::to_string(askFrameBytes - 1) + ")");
}

// A list of values steps on a clock, so it needs the step; a step needs a
// list to step through.
void checkSteps(size_t values, bool stepped, const std::string& answerKey, const Place& place) {
    if (values > 1 && !stepped)
        place.key(answerKey).fail("a list of " + std::to_string(values) +
                                  " values needs \"stepMs\", how long each is answered");
    if (stepped && values < 2)
        place.key("stepMs").fail(
            "needs a list of two or more values to step through (byte, word, long or data)");
}

Reply parseReply(const json& value, const Place& place) {
    requireObject(value, place, "an answer such as {\"word\": 258} and any faults");
    Reply reply;
    std::string answerKey;
    std::vector<Answer> answers;
    bool stepped = false;
    for (const auto& [key, item] : value.items()) {
        const Place here = place.key(key);
        if (answerKeys.count(key)) {
            if (!answerKey.empty())
                place.fail("has two answers, " + quotedText(answerKey) + " and " + quotedText(key));
            answerKey = key;
            answers = parseAnswers(key, item, here);
            reply.answer = answers.front();
        } else if (key == "stepMs") {
            reply.steps.stepMs = integerIn(item, 1, maxStepMs, here);
            stepped = true;
        } else if (faultKeys.count(key)) {
            parseFault(key, item, here, reply.fault);
        } else if (key == "lineEcho") {
            reply.echo = parseEcho(item, here);
        } else {
            place.fail("unknown key " + quotedText(key) + "; answers are " + keyList(answerKeys) +
                       "; faults are " + keyList(faultKeys) + "; also lineEcho and stepMs");
        }
    }
    checkReply(reply, answerKey, place);
    checkSteps(answers.size(), stepped, answerKey, place);
    if (answers.size() > 1)
        reply.steps.answers = std::move(answers);
    return reply;
}

Device parseDevice(const json& value, const Place& place) {
    requireObject(value, place, "a device with an address and commands");
    Device device;
    device.unknownCommand.answer.kind = Answer::Kind::Signal;
    device.unknownCommand.answer.value = SignalCode::ACN;
    device.badCrc.fault.silent = true;
    bool hasAddress = false;
    for (const auto& [key, item] : value.items()) {
        const Place here = place.key(key);
        if (key == "address") {
            device.address = static_cast<unsigned>(integerIn(item, 0, 255, here));
            hasAddress = true;
        } else if (key == "name") {
            if (!item.is_string())
                here.fail("must be a string");
            device.name = item.get<std::string>();
        } else if (key == "commands") {
            requireObject(item, here, "command ids mapped to replies");
            for (const auto& [id, reply] : item.items()) {
                unsigned command = commandId(id, here);
                if (!device.commands.emplace(command, parseReply(reply, here.key(id))).second)
                    here.fail("command id " + std::to_string(command) + " is given twice");
            }
        } else if (key == "unknownCommand") {
            device.unknownCommand = parseReply(item, here);
        } else if (key == "badCrc") {
            device.badCrc = parseReply(item, here);
        } else {
            here.fail(
                "unknown key; a device has address, name, commands, unknownCommand "
                "and badCrc");
        }
    }
    if (!hasAddress)
        place.fail("needs an \"address\" from 0 to 255");
    return device;
}

// Bounds on the parsed document, so the memory a description takes stays
// small whatever the file holds: 16 MB of "[" would otherwise build millions
// of nested arrays. A description is a few levels deep; a full bus of 256
// devices with 256 commands each is some 400,000 values.
constexpr size_t maxNesting = 32;
// Counted in parser events, so keys and closing brackets count as well: "0x10": {"word": 1} takes
// five, namely key, start, key, value and end.
constexpr size_t maxValues = 1000000;

// What nlohmann says, without the internal id it puts in front
// ("[json.exception.parse_error.101] ").
std::string withoutId(const std::string& message) {
    // The search runs backwards from the first space, so it finds only the bracket that closes the
    // leading id. A later "] " in the message stays, and a message without an id comes back whole.
    size_t end = message.rfind("] ", message.find(' '));
    return end == std::string::npos ? message : message.substr(end + 2);
}

// Thrown inside the parser callback to stop parsing at once. It is unrelated to json::exception,
// so the handlers for syntax errors do not take it for one.
struct TooLarge {
    std::string message;
};

// Watches nlohmann's parse events: holds the document to the bounds above
// and notes the first key given twice in one object (nlohmann keeps the last
// of two equal keys without a word).
class ParseWatch {
public:
    bool operator()(int, json::parse_event_t event, json& parsed) {
        using Event = json::parse_event_t;
        if (event == Event::object_start || event == Event::array_start)
            open(event == Event::object_start);
        else if (event == Event::object_end || event == Event::array_end)
            close(event == Event::object_end);
        else if (event == Event::key)
            key(parsed.get<std::string>());
        if (++values > maxValues)
            throw TooLarge{"holds more than " + std::to_string(maxValues) + " values"};
        return true;
    }

    // The key given twice, empty for none, and the ordinals of its two key
    // events.
    std::string duplicate;
    size_t firstOrdinal = 0;
    size_t againOrdinal = 0;

private:
    void open(bool object) {
        if (++depth > maxNesting)
            throw TooLarge{"nested more than " + std::to_string(maxNesting) + " levels deep"};
        if (object)
            keysOfOpenObjects.emplace_back();
    }

    void close(bool object) {
        --depth;
        if (object)
            keysOfOpenObjects.pop_back();
    }

    void key(const std::string& name) {
        const size_t ordinal = keyEvents++;
        auto [seen, fresh] = keysOfOpenObjects.back().emplace(name, ordinal);
        if (!fresh && duplicate.empty()) {
            duplicate = name;
            firstOrdinal = seen->second;
            againOrdinal = ordinal;
        }
    }

    // Each open object's keys, with the ordinal of the key event that gave each.
    std::vector<std::map<std::string, size_t>> keysOfOpenObjects;
    size_t depth = 0;
    size_t values = 0;
    size_t keyEvents = 0;
};

// Parses with the bounds above; a description with a key twice is a
// mistake worth naming.
json parseRejectingDuplicateKeys(const std::string& text, const std::string& origin) {
    ParseWatch watch;
    json document;
    try {
        // By reference: nlohmann copies the callback it is given.
        document = json::parse(text, std::ref(watch));
    } catch (const TooLarge& tooLarge) {
        throw DescriptionError(origin + ": too large for a description: " + tooLarge.message);
    } catch (const json::out_of_range& error) {
        // 406: a number beyond what a double holds, such as 1e400.
        throw DescriptionError(origin + ": not valid JSON: " + withoutId(error.what()) +
                               " (the number is too large)");
    } catch (const json::exception& error) {
        throw DescriptionError(origin + ": not valid JSON: " + withoutId(error.what()));
    }
    if (!watch.duplicate.empty()) {
        const TextPlace again = jsonKeyPlace(text, watch.againOrdinal);
        const TextPlace first = jsonKeyPlace(text, watch.firstOrdinal);
        throw DescriptionError(
            origin + ":" + std::to_string(again.line) + ":" + std::to_string(again.column) +
            ": the key " + quotedText(watch.duplicate) + " is given twice (first at " +
            std::to_string(first.line) + ":" + std::to_string(first.column) + ")");
    }
    return document;
}
}  // namespace

// An empty "devices" list is accepted and gives an empty table.
DeviceTable parseDescription(const std::string& text, const std::string& origin) {
    json document = parseRejectingDuplicateKeys(text, origin);
    const Place top(origin, "");
    requireObject(document, top, "with a \"devices\" list");
    for (const auto& [key, item] : document.items())
        if (key != "devices")
            top.fail("unknown key " + quotedText(key) + "; a description has only \"devices\"");
    // contains comes first because operator[] on a non-const object would insert a missing key as
    // null.
    if (!document.contains("devices") || !document["devices"].is_array())
        top.fail("needs a \"devices\" list");
    DeviceTable table;
    const json& devices = document["devices"];
    for (size_t i = 0; i < devices.size(); ++i) {
        const Place place = top.key("devices").index(i);
        Device device = parseDevice(devices[i], place);
        // Copied out before the move, because the message below still needs it.
        unsigned address = device.address;
        if (!table.emplace(address, std::move(device)).second)
            place.fail("address " + std::to_string(address) + " is taken by an earlier device");
    }
    return table;
}

DeviceTable loadDescription(const std::string& path) {
    // Tested first because some platforms open a directory like a file and fail only when it is
    // read, with a less helpful message.
    if (std::filesystem::is_directory(path))
        throw DescriptionError(path + ": is a directory, not a description");
    std::ifstream file(path);
    if (!file)
        throw DescriptionError(path + ": cannot be read");
    // Read with a limit, so that a file without end, such as /dev/zero,
    // is refused instead of filling the memory.
    std::string text;
    char chunk[65536];
    // The last, shorter chunk makes read fail but still leaves a count above 0, so its bytes are
    // kept. The next read delivers nothing and ends the loop.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(file.gcount()));
        if (text.size() > maxDescriptionBytes)
            throw DescriptionError(path + ": is longer than " +
                                   std::to_string(maxDescriptionBytes) +
                                   " bytes, too long for a description");
    }
    // Tells a real read error from the normal end of the file, so a text cut off halfway is not
    // parsed.
    if (file.bad())
        throw DescriptionError(path + ": cannot be read");
    return parseDescription(text, path);
}
