// The exchange log line: "-> " request bytes "<- " reply, hex bytes each
// followed by a blank.
#include "base_rs485.hpp"
#include "hex_text.hpp"

// The line is built in the string that holds the previous line, taken from the
// owner and handed back by the destructor: its room is reused, so once lines
// have reached their usual length an exchange allocates nothing for its log.
BaseRS485::RS485log::RS485log(const unsigned char* request, int length, BaseRS485* owner)
    : owner(owner) {
    line.swap(owner->logstr);
    line.assign("-> ");
    log(request, length);
    line.append("<- ");
}

BaseRS485::RS485log::~RS485log() {
    owner->logstr.swap(line);
}

void BaseRS485::RS485log::putByte(unsigned char byte) {
    appendHexByte(line, byte);
    line.push_back(' ');
}

void BaseRS485::RS485log::log(const std::string& text) {
    line.append(text);
    line.push_back(' ');
}

void BaseRS485::RS485log::log(const unsigned char* data, int length) {
    for (int i = 0; i < length; ++i)
        putByte(data[i]);
}

void BaseRS485::RS485log::set_logstr(BaseRS485* device, const std::string& text) {
    device->logstr = text;
}
