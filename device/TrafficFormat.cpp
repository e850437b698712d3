/*
 * Writes and reads a line-based text recording of calls into the device library, and compares
 * recorded calls. Each operation's parameter list from QDX_OPERATIONS becomes a Shape that marks
 * every parameter as a number input, const data or an output, and both FormatCall and ParseCall
 * walk that shape, so inputs appear in parameter order. A recording is a title line with the
 * format number, "key: value" header lines, a blank line, then call lines and "#" recorder notes.
 * Data is written either in full as hex or as its SHA-256 digest, and SameRequest treats the two
 * forms as equal when the digests agree.
 */
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "device/Traffic.h"
#include "platform/Sha256.h"

namespace device {

// Here rather than beside the binding: the simulated library names the
// operations of a recording too.
const Operation kOperations[kOperationCount] = {
#define QDX_ENTRY(ord, name, params, args) {ord, #name},
    QDX_OPERATIONS(QDX_ENTRY)
#undef QDX_ENTRY
};

}  // namespace device

namespace device::traffic {
namespace {

// Where each operation takes data, inputs and outputs, from its parameters.
enum class Arg : uint8_t { In, Data, Out };
// A parameter that is not a pointer is a number input, a pointer to const is data passed in, and
// any other pointer is an output that the call writes.
template <typename T>
constexpr Arg KindOf() {
    if constexpr (!std::is_pointer_v<T>) return Arg::In;
    if constexpr (std::is_const_v<std::remove_pointer_t<T>>) return Arg::Data;
    return Arg::Out;
}
template <typename F>
struct ShapeOf;
template <typename... A>
struct ShapeOf<int32_t(A...)> {
    static constexpr int count = sizeof...(A);
    // The extra trailing entry gives every array at least one element, even for an operation
    // without parameters; count leaves it out, so the loops never read it.
    static constexpr std::array<Arg, sizeof...(A) + 1> kinds{KindOf<A>()..., Arg::In};
};
struct Shape {
    const Arg* kinds;
    int count;
};
// Both this table and kOperations expand QDX_OPERATIONS in the same order, so call.op indexes both
// of them.
const Shape kShapes[kOperationCount] = {
#define QDX_SHAPE(ord, name, params, args) \
    {ShapeOf<int32_t params>::kinds.data(), ShapeOf<int32_t params>::count},
    QDX_OPERATIONS(QDX_SHAPE)
#undef QDX_SHAPE
};

// Lowercase, two digits per byte with the high nibble first: the byte 0x3A becomes "3a".
std::string Hex(const uint8_t* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

std::string Digest(const std::vector<uint8_t>& data) {
    platform::Sha256 hash;
    hash.Add(data.data(), data.size());
    return hash.FinishHex();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts either case and rejects odd lengths; bytes is cleared first, so a failure can leave it
// partly filled. For example, "0aFf" gives {0x0a, 0xff}.
bool FromHex(const std::string& text, std::vector<uint8_t>& bytes) {
    if (text.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

// A decimal number as the format writes it: an optional minus and at most
// eighteen digits (no blanks, no plus, nothing an int64_t cannot hold).
bool Number(const std::string& text, int64_t& value) {
    // digits counts the characters after an optional leading minus, so "-" alone gives 0 and is
    // rejected. Capping at eighteen digits means every accepted value fits an int64_t, whose
    // maximum has nineteen digits, so strtoll cannot overflow.
    const size_t digits = text.size() - (!text.empty() && text[0] == '-' ? 1 : 0);
    if (digits == 0 || digits > 18) return false;
    for (size_t i = text.size() - digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

std::string Seconds(int64_t us) {
    char text[40];
    // Microseconds are written as "+seconds.micro" with six fraction digits: 1500000 becomes
    // "+1.500000".
    std::snprintf(text, sizeof text, "+%" PRId64 ".%06" PRId64, us / 1000000, us % 1000000);
    return text;
}

bool ParseSeconds(const std::string& text, int64_t& us) {
    int64_t whole = 0, micro = 0;
    const size_t dot = text.find('.');
    // The dot must come at position 2 to 13, so the whole part has 1 to 12 digits, and exactly six
    // digits must follow it. Minus signs are refused here because Number would accept them.
    if (text.size() < 2 || text[0] != '+' || dot == std::string::npos || dot < 2 || dot > 13 ||
        text.size() - dot - 1 != 6 || text[1] == '-' || text[dot + 1] == '-' ||
        !Number(text.substr(1, dot - 1), whole) || !Number(text.substr(dot + 1), micro))
        return false;
    us = whole * 1000000 + micro;
    return true;
}

// The inputs as the line shows them, the data in its place.
std::string Inputs(const Call& call, Data data) {
    std::string text;
    // Number inputs take the next entry of call.in in order, and a missing one prints as 0.
    // Outputs print nothing here because they follow "->". Data is printed in full only when Full
    // is asked for and the call holds bytes, or has no digest to fall back on. A call read from a
    // digest recording therefore still prints as sha256.
    const Shape& shape = kShapes[call.op];
    size_t input = 0;
    for (int i = 0; i < shape.count; ++i) {
        switch (shape.kinds[i]) {
            case Arg::In:
                text += ' ';
                text += std::to_string(input < call.in.size() ? call.in[input] : 0);
                ++input;
                break;
            case Arg::Data:
                if (data == Data::Full && (call.digest.empty() || !call.data.empty()))
                    text.append(" data:").append(Hex(call.data.data(), call.data.size()));
                else
                    text += " sha256:" + (call.digest.empty() ? Digest(call.data) : call.digest);
                break;
            case Arg::Out: break;
        }
    }
    return text;
}

}  // namespace

// A linear search; -1 means no operation has that name.
int OperationByName(const std::string& name) {
    for (int i = 0; i < kOperationCount; ++i)
        if (name == kOperations[i].name) return i;
    return -1;
}

// When either side carries only a digest, the other side's digest is computed from its bytes, so a
// call from a full recording matches the same call from a digest recording. Otherwise the raw
// bytes are compared.
bool Call::SameRequest(const Call& other) const {
    if (op != other.op || in != other.in || hasData != other.hasData) return false;
    if (!hasData) return true;
    if (!digest.empty() || !other.digest.empty()) {
        const std::string mine = digest.empty() ? Digest(data) : digest;
        const std::string theirs = other.digest.empty() ? Digest(other.data) : other.digest;
        return mine == theirs;
    }
    return data == other.data;
}

bool Call::SameExchange(const Call& other) const {
    return SameRequest(other) && out == other.out && result == other.result;
}

// A negative op marks a recorder note, printed as "# +time text". A call line reads "seq +time
// window|worker poll|call name inputs -> outputs = result".
std::string FormatCall(const Call& call, Data data) {
    if (call.op < 0)
        return std::string("# ").append(Seconds(call.us)).append(" ").append(call.text);
    std::string text = std::to_string(call.seq) + " " + Seconds(call.us) +
                       (call.worker ? " worker " : " window ") + (call.poll ? "poll " : "call ") +
                       kOperations[call.op].name + Inputs(call, data) + " ->";
    for (int64_t value : call.out) text.append(" ").append(std::to_string(value));
    return text + " = " + std::to_string(call.result);
}

// Like FormatCall without the sequence, time, thread and kind, and always with data as its digest.
std::string DescribeCall(const Call& call) {
    if (call.op < 0) return call.text;
    std::string text = kOperations[call.op].name + Inputs(call, Data::Digest) + " ->";
    for (int64_t value : call.out) text.append(" ").append(std::to_string(value));
    return text + " = " + std::to_string(call.result);
}

bool ParseCall(const std::string& line, Call& call, std::string& error) {
    call = Call{};
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (!w.empty() && w[0] == "#") {
        if (w.size() < 2 || !ParseSeconds(w[1], call.us)) {
            error = "a line of the recorder's own without its time";
            return false;
        }
        // The note text is cut from the raw line just past the first occurrence of the time word,
        // so its own spacing survives; the character skipped is the blank after the time.
        const size_t at = line.find(w[1]) + w[1].size();
        call.text = at < line.size() ? line.substr(at + 1) : std::string();
        return true;
    }
    int64_t seq = 0;
    // The minimum is eight words: seq, time, thread, kind, name, "->", "=" and result. seq must be
    // positive because ParseRecording starts its order check at 0.
    if (w.size() < 8 || !Number(w[0], seq) || seq <= 0 || !ParseSeconds(w[1], call.us) ||
        (w[2] != "window" && w[2] != "worker") || (w[3] != "poll" && w[3] != "call")) {
        error = "not a call: " + line;
        return false;
    }
    call.seq = static_cast<uint64_t>(seq);
    call.worker = w[2] == "worker";
    call.poll = w[3] == "poll";
    call.op = OperationByName(w[4]);
    if (call.op < 0) {
        error = "no operation " + w[4];
        return false;
    }
    const Shape& shape = kShapes[call.op];
    size_t at = 5;
    // Only number inputs and data consume words, and reaching "->" early means too few were given.
    for (int i = 0; i < shape.count; ++i) {
        if (shape.kinds[i] == Arg::Out) continue;
        if (at >= w.size() || w[at] == "->") {
            error = std::string("too few inputs for ") + kOperations[call.op].name;
            return false;
        }
        const std::string& word = w[at++];
        if (shape.kinds[i] == Arg::Data) {
            call.hasData = true;
            if (word.rfind("data:", 0) == 0) {
                if (!FromHex(word.substr(5), call.data)) {
                    error = "data that is not hexadecimal";
                    return false;
                }
            } else if (word.rfind("sha256:", 0) == 0 && word.size() == 7 + 64) {
                call.digest = word.substr(7);
            } else {
                error = "data neither as data: nor as sha256:";
                return false;
            }
            continue;
        }
        int64_t value = 0;
        if (!Number(word, value)) {
            error = "an input that is no number: " + word;
            return false;
        }
        call.in.push_back(value);
    }
    // After the inputs the next word must be "->"; any other word there is an extra input.
    if (at >= w.size() || w[at] != "->") {
        error = std::string("too many inputs for ") + kOperations[call.op].name;
        return false;
    }
    for (++at; at < w.size() && w[at] != "="; ++at) {
        int64_t value = 0;
        if (!Number(w[at], value)) {
            error = "an output that is no number: " + w[at];
            return false;
        }
        call.out.push_back(value);
    }
    int outputs = 0;
    // The number of outputs is counted from the shape, and the line must give exactly that many.
    for (int i = 0; i < shape.count; ++i) outputs += shape.kinds[i] == Arg::Out ? 1 : 0;
    if (call.out.size() != static_cast<size_t>(outputs)) {
        error = std::string("not the outputs of ") + kOperations[call.op].name;
        return false;
    }
    int64_t result = 0;
    // The output loop stops at "=" or at the end, so "= result" ending the line means at + 2
    // equals the word count, and the result must fit an int32_t.
    if (at + 2 != w.size() || !Number(w[at + 1], result) || result < INT32_MIN ||
        result > INT32_MAX) {
        error = "no result";
        return false;
    }
    call.result = static_cast<int32_t>(result);
    return true;
}

// Returns the first matching key, and an empty string when the key is absent, so an empty value
// and a missing key look alike.
std::string Recording::Header(const std::string& key) const {
    for (const auto& [k, v] : header)
        if (k == key) return v;
    return {};
}

std::string FormatHeader(const std::vector<std::pair<std::string, std::string>>& header,
                         Data data) {
    // The data line comes before the caller's pairs, so Header("data") finds this one first; the
    // blank line returned at the end closes the header.
    std::string text = std::string(kTitle) + " " + std::to_string(kFormatVersion) + "\n";
    text += std::string("data: ") +
            (data == Data::Full ? "full" : "sha256 (page, block and JTAG data as their digest)") +
            "\n";
    for (const auto& [key, value] : header) text += key + ": " + value + "\n";
    return text + "\n";
}

bool ParseRecording(const std::string& text, Recording& recording, std::string& error) {
    recording = Recording{};
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // The message names the last line read, counted from 1.
    const auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    const auto next = [&] {
        if (!std::getline(lines, line)) return false;
        ++number;
        // Dropping a trailing carriage return lets files with Windows line endings parse.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    };
    const std::string title = std::string(kTitle) + " ";
    if (!next() || line.rfind(title, 0) != 0) return fail("not a device traffic file");
    int64_t version = 0;
    if (!Number(line.substr(title.size()), version) || version != kFormatVersion)
        return fail("format " + line.substr(title.size()) + "; this program reads format " +
                    std::to_string(kFormatVersion));
    // The header runs until the first empty line or the end of the text.
    while (next() && !line.empty()) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) return fail("a header line without \": \"");
        recording.header.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    const std::string data = recording.Header("data");
    // A prefix match, so the long sha256 description that FormatHeader writes is recognised.
    if (data.rfind("full", 0) == 0)
        recording.data = Data::Full;
    else if (data.rfind("sha256", 0) == 0)
        recording.data = Data::Digest;
    else
        return fail("no data: line in the header");
    uint64_t last = 0;
    while (next()) {
        // Blank lines among the calls are skipped.
        if (line.empty()) continue;
        Call call;
        std::string why;
        if (!ParseCall(line, call, why)) return fail(why);
        // Notes are not order-checked, but call sequence numbers must rise strictly, so a
        // duplicate fails as out of order.
        if (call.op >= 0) {
            if (call.seq <= last) return fail("a call out of order");
            last = call.seq;
        }
        recording.calls.push_back(std::move(call));
    }
    return true;
}

}  // namespace device::traffic
