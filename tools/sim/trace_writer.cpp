// Rendering trace records: the same fields in JSON and in a one-line text.
#include "trace_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "hex_text.hpp"
#include "signal_table.hpp"

using nlohmann::ordered_json;

namespace {
// The object gets at most one key, named after the answer's kind. None leaves it empty, which
// exchangeText takes as "no answer part", while the JSON form prints {}.
ordered_json answerJson(const Answer& answer) {
    ordered_json out = ordered_json::object();
    switch (answer.kind) {
    case Answer::Kind::None:
        break;
    case Answer::Kind::Byte:
        out["byte"] = answer.value;
        break;
    case Answer::Kind::Word:
        out["word"] = answer.value;
        break;
    case Answer::Kind::Long:
        out["long"] = answer.value;
        break;
    case Answer::Kind::Data:
        out["data"] = hexText(answer.bytes);
        break;
    case Answer::Kind::Echo:
        out["echo"] = true;
        break;
    // The name is looked up back to a code: only when that gives the same code does the name stand
    // for it without loss.
    case Answer::Kind::Signal: {
        int code = static_cast<int>(answer.value);
        const std::string& name = Signal::abbrev(code);
        // Unnamed codes look up as "EER", so they keep their number.
        out["signal"] = Signal::code(name) == code ? ordered_json(name) : ordered_json(code);
        break;
    }
    case Answer::Kind::Raw:
        out["raw"] = hexText(answer.bytes);
        break;
    }
    return out;
}

// Null means no fault, and both exchangeText and the soak's ExchangeJudge test for it. The judge
// also looks for keys such as "delayMs", "noise" and "badCheck" to choose the expected outcome, so
// renaming a key here changes its verdicts.
ordered_json faultJson(const Fault& fault) {
    if (!fault.any())
        return nullptr;
    ordered_json out = ordered_json::object();
    if (fault.delayMs != 0)
        out["delayMs"] = fault.delayMs;
    // gapMs goes out only together with pieces, but then even when it is 0.
    if (!fault.pieces.empty()) {
        out["pieces"] = fault.pieces;
        out["gapMs"] = fault.gapMs;
    }
    if (fault.leadingEnds != 0)
        out["leadingEnds"] = fault.leadingEnds;
    if (!fault.noise.empty())
        out["noise"] = hexText(fault.noise);
    if (fault.badCheck)
        out["badCheck"] = true;
    if (fault.silent)
        out["silent"] = true;
    if (fault.overlong != 0)
        out["overlong"] = fault.overlong;
    return out;
}

// Keeps a missing value apart from zero: address 0 is written as 0, no address as null.
template <typename T>
ordered_json orNull(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Compact "key=value" pairs of a JSON object, for the text format.
std::string pairs(const ordered_json& object) {
    std::string text;
    // dump() would put quotes around strings, so these are taken raw; numbers, booleans and arrays
    // use dump(). An object with delayMs 5 and badCheck true gives "delayMs=5 badCheck=true".
    for (const auto& [key, value] : object.items())
        text += (text.empty() ? "" : " ") + key + "=" +
                (value.is_string() ? value.get<std::string>() : value.dump());
    return text;
}

// Runs of one byte, as overlong replies and fill make them, shortened so a
// text line stays readable: "55 x200".
std::string compactHex(const Bytes& bytes) {
    constexpr size_t shortestRun = 8;
    std::string text;
    for (size_t i = 0; i < bytes.size();) {
        // Counts how many equal bytes start at i. Eight 55 bytes give "55 x8".
        size_t run = 1;
        while (i + run < bytes.size() && bytes[i + run] == bytes[i])
            ++run;
        // A short run is written one byte at a time. The next pass counts again from the following
        // byte and finds a still shorter run, so seven 55 bytes come out as seven separate "55".
        if (run < shortestRun)
            run = 1;
        if (!text.empty())
            text += ' ';
        appendHexByte(text, bytes[i]);
        if (run > 1)
            text += " x" + std::to_string(run);
        i += run;
    }
    return text.empty() ? "(nothing)" : text;
}

// Takes the JSON that exchange() has already built, so both formats show the same answer and
// fault. Parts without content are left out, except request and reply, where compactHex writes
// "(nothing)".
std::string exchangeText(const PlayedExchange& record, const ordered_json& answer,
                         const ordered_json& fault) {
    const Dispatch& dispatch = record.dispatch;
    std::string text = "#" + std::to_string(record.number) + " -> " + compactHex(record.request);
    // The command is read on the strength of the address alone, so a Dispatch that holds an
    // address must hold a command too.
    if (dispatch.address)
        text += " | device " + std::to_string(*dispatch.address) + " command 0x" +
                hexText({static_cast<unsigned char>(*dispatch.command)});
    if (!dispatch.arguments.empty())
        text += " args " + hexText(dispatch.arguments);
    std::string reason = rulePhrase(dispatch.rule);
    if (!reason.empty())
        text += " | " + reason;
    // An answer belongs to the rule's phrase when there is one: phrase P with byte 7 gives " | P:
    // byte=7", without a phrase " | byte=7".
    if (!answer.empty())
        text += (reason.empty() ? " | " : ": ") + pairs(answer);
    if (!fault.is_null())
        text +=
            std::string(" | ") + (record.randomFault ? "random " : "") + "fault " + pairs(fault);
    if (!record.echo.empty())
        text += " | echo " + compactHex(record.echo);
    return text + " | <- " + compactHex(record.reply);
}
}  // namespace

// Opening with "w" empties an existing file. Standard output is borrowed, so owned stays false for
// it and neither the constructor nor the destructor closes it.
TraceWriter::TraceWriter(const std::string& path, TraceFormat format)
    : file(path == "-" ? stdout : std::fopen(path.c_str(), "w")),
      owned(path != "-"),
      format(format) {
    if (file == nullptr)
        throw std::runtime_error("cannot write the trace " + path + ": " + std::strerror(errno));
    // A file that opens but takes no bytes (/proc/version, /dev/full) fails
    // here rather than at the first exchange, in the middle of a client's
    // request: an empty write reaches the file's own write call.
    if (write(fileno(file), "", 0) < 0) {
        // The message is saved first because fclose may change errno. The file must be closed
        // here, since the destructor does not run for a constructor that throws.
        std::string why = std::strerror(errno);
        if (owned)
            std::fclose(file);
        throw std::runtime_error("cannot write the trace " + path + ": " + why);
    }
}

TraceWriter::~TraceWriter() {
    if (owned)
        std::fclose(file);
}

// The text must not hold a newline itself, or one record would become two lines; dump() without
// indentation escapes those in strings. The flush matters when standard output is a pipe: the
// record would otherwise sit in the buffer while a reader such as the soak waits for it.
void TraceWriter::line(const std::string& text) {
    // A trace with holes would mislead its reader, so a failed write ends the run.
    if (std::fputs(text.c_str(), file) < 0 || std::fputc('\n', file) < 0 || std::fflush(file) != 0)
        throw std::runtime_error(std::string("cannot write the trace: ") + std::strerror(errno));
}

void TraceWriter::exchange(const PlayedExchange& record) {
    const Dispatch& dispatch = record.dispatch;
    ordered_json answer = answerJson(dispatch.reply.answer);
    ordered_json fault = faultJson(record.fault);
    if (format == TraceFormat::Text) {
        line(exchangeText(record, answer, fault));
        return;
    }
    ordered_json out;
    // The soak picks its records by this value and skips other events.
    out["event"] = "exchange";
    out["n"] = record.number;
    out["request"] = hexText(record.request);
    // The judge compares this text with hexText of the bytes it meant to send, so both sides must
    // use the same hex form.
    out["payload"] = hexText(dispatch.payload);
    out["crcOk"] = dispatch.crcOk;
    out["address"] = orNull(dispatch.address);
    out["command"] = orNull(dispatch.command);
    out["arguments"] = hexText(dispatch.arguments);
    out["device"] = dispatch.device ? ordered_json(dispatch.device->name) : ordered_json(nullptr);
    out["rule"] = ruleName(dispatch.rule);
    out["answer"] = answer;
    out["fault"] = fault;
    out["randomFault"] = record.randomFault;
    // Without an echo the key is missing, unlike the other fields, which are written as null or as
    // an empty string.
    if (!record.echo.empty())
        out["echo"] = hexText(record.echo);
    out["reply"] = hexText(record.reply);
    line(out.dump());
}

// The number goes under "n", the key that exchange() uses as well. For number 12 and one unsent
// byte 55 the text is "#12 cut off by the next request, unsent 55".
void TraceWriter::abandoned(unsigned number, const Bytes& unsent) {
    cutShort(
        {"abandoned", "n", number, "#" + std::to_string(number) + " cut off by the next request"},
        unsent);
}

// A lost frame still gets its line: its bytes are empty, so the text ends in "<- (nothing)" and
// the JSON has an empty string.
void TraceWriter::stream(const StreamRecord& record) {
    if (format == TraceFormat::Text) {
        std::string text = "stream frame " + std::to_string(record.frame) + " tag " +
                           std::to_string(record.tag) + " seq " + std::to_string(record.sequence);
        if (record.fault != nullptr)
            text += std::string(" | fault ") + record.fault;
        text += " | <- " + compactHex(record.bytes);
        line(text);
        return;
    }
    ordered_json out;
    out["event"] = "stream";
    out["frame"] = record.frame;
    out["tag"] = record.tag;
    out["sequence"] = record.sequence;
    // The test comes before the conversion because a JSON string cannot be made from a null char
    // pointer.
    out["fault"] = record.fault ? ordered_json(record.fault) : ordered_json(nullptr);
    out["bytes"] = hexText(record.bytes);
    line(out.dump());
}

void TraceWriter::streamCut(unsigned frame, const Bytes& unsent) {
    cutShort({"streamCut", "frame", frame,
              "stream frame " + std::to_string(frame) + " cut short by a full line"},
             unsent);
}

// Shared by abandoned() and streamCut(), which supply the event, the key for the number and the
// finished text. The JSON form ignores the text, and the text form ignores event and key.
void TraceWriter::cutShort(const CutShort& what, const Bytes& unsent) {
    if (format == TraceFormat::Text) {
        line(what.text + ", unsent " + compactHex(unsent));
        return;
    }
    ordered_json out;
    out["event"] = what.event;
    out[what.numberKey] = what.number;
    out["unsent"] = hexText(unsent);
    line(out.dump());
}
