// A schedule in text, so that a failure found can be printed, replayed and kept
// as a test: events separated by blanks, each a kind, its details and "@" the
// point. A3@12 is the next action of actor 3 just before point 12; S15@30 the
// signal 15; C<loss><directories>@41 a power cut, the loss L (unsynced data
// lost), K (kept), T (torn at a sector), Z (zero-filled) or P<hex> (per file),
// the directories n (no unsynced change kept), a (all kept), o<k> (only change
// k kept), x<k> (all but change k) or m<hex> (those of the mask).
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "world.h"

namespace sim {

std::string formatSchedule(const Schedule& schedule) {
    std::string text;
    for (const Event& e : schedule.events) {
        char token[64];
        switch (e.kind) {
            case EventKind::action: std::snprintf(token, sizeof token, "A%u", e.actor); break;
            case EventKind::signal: std::snprintf(token, sizeof token, "S%u", e.signal); break;
            case EventKind::powerCut: {
                static const char losses[] = "LKTZP";
                int n = std::snprintf(token, sizeof token, "C%c", losses[static_cast<int>(e.loss)]);
                if (e.loss == LossKind::perFile) n += std::snprintf(token + n, sizeof token - n, "%x.", e.arg >> 16);
                switch (e.dirFate) {
                    case DirFate::noneKept: std::snprintf(token + n, sizeof token - n, "n"); break;
                    case DirFate::allKept: std::snprintf(token + n, sizeof token - n, "a"); break;
                    case DirFate::onlyKept: std::snprintf(token + n, sizeof token - n, "o%u", e.arg & 0xFFFF); break;
                    case DirFate::allButKept: std::snprintf(token + n, sizeof token - n, "x%u", e.arg & 0xFFFF); break;
                    case DirFate::mask: std::snprintf(token + n, sizeof token - n, "m%x", e.arg & 0xFFFF); break;
                }
                break;
            }
        }
        if (!text.empty()) text += ' ';
        text += token;
        text += '@' + std::to_string(e.point);
    }
    return text.empty() ? "-" : text;
}

bool parseSchedule(const std::string& text, Schedule& schedule) {
    schedule.events.clear();
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (token == "-") continue;
        std::size_t at = token.find('@');
        if (at == std::string::npos || token.size() < 2) return false;
        Event e;
        e.point = static_cast<uint32_t>(std::strtoul(token.c_str() + at + 1, nullptr, 10));
        std::string body = token.substr(1, at - 1);
        switch (token[0]) {
            case 'A':
                e.kind = EventKind::action;
                e.actor = static_cast<uint8_t>(std::atoi(body.c_str()));
                break;
            case 'S':
                e.kind = EventKind::signal;
                e.signal = static_cast<uint8_t>(std::atoi(body.c_str()));
                break;
            case 'C': {
                e.kind = EventKind::powerCut;
                if (body.empty()) return false;
                static const std::string losses = "LKTZP";
                std::size_t loss = losses.find(body[0]);
                if (loss == std::string::npos) return false;
                e.loss = static_cast<LossKind>(loss);
                std::size_t i = 1;
                uint32_t high = 0;
                if (e.loss == LossKind::perFile) {
                    std::size_t dot = body.find('.', i);
                    if (dot == std::string::npos) return false;
                    high = static_cast<uint32_t>(std::strtoul(body.substr(i, dot - i).c_str(), nullptr, 16));
                    i = dot + 1;
                }
                if (i >= body.size()) return false;
                char fate = body[i];
                uint32_t low = static_cast<uint32_t>(
                    std::strtoul(body.c_str() + i + 1, nullptr, fate == 'm' ? 16 : 10));
                e.dirFate = fate == 'n' ? DirFate::noneKept
                            : fate == 'a' ? DirFate::allKept
                            : fate == 'o' ? DirFate::onlyKept
                            : fate == 'x' ? DirFate::allButKept
                                          : DirFate::mask;
                if (fate != 'n' && fate != 'a' && fate != 'o' && fate != 'x' && fate != 'm') return false;
                e.arg = high << 16 | (low & 0xFFFF);
                break;
            }
            default: return false;
        }
        schedule.events.push_back(e);
    }
    return true;
}

}  // namespace sim
