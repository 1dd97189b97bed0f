#include "executor/unsettled_fills.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "exchange_lib/utils/clock.hpp"

namespace corvanite::unsettled_fills {

namespace {
constexpr double kEps = 1e-9;
}

bool UnsettledFills::fits(double room, double move) {
    if (std::abs(move) <= kEps) return true;
    return move * room > 0.0 && std::abs(move) <= std::abs(room) + kEps;
}

bool UnsettledFills::of_word(const Part& part, const Word& word) {
    // An early part that reached us after the word came later than what the word showed.
    return part.venue_ms == word.venue_ms || (part.early && part.venue_ms > word.venue_ms && part.seq < word.seq);
}

bool UnsettledFills::position_shows(const Symbol& symbol, std::string_view client_order_id, std::int64_t venue_ms,
                                    double move, double filled, std::string_view trade_id,
                                    std::optional<MonoMs> sent) {
    // Counted for the order from now on: a later report of its size adds nothing to wait for.
    if (filled > 0.0 && !client_order_id.empty()) {
        double& reported = orders_[std::string(client_order_id)].filled;
        reported = std::max(reported, filled);
    }
    if (shown_by_timed_word(symbol, client_order_id, venue_ms, move, trade_id)) return true;
    auto r = read_.find(symbol);
    // Judged in an untimed word already (its report came first), or within what one showed.
    if (r != read_.end() && (take_judged(r->second.orders, client_order_id, trade_id, move) ||
                             take_into_room(symbol, r->second, move, sent, venue_ms,
                                            client_order_id)))
        return true;
    // The held position moves by it here, apart from the pushes, which show it too.
    if (r != read_.end() && r->second.pushed) (move > 0.0 ? r->second.moved_up : r->second.moved_down) += move;
    // The executor moves the held position by it: a later word's base counts it after a word seen.
    if (auto seen = seen_.find(symbol); seen != seen_.end() && venue_ms > seen->second.venue_ms)
        seen->second.moves.emplace_back(venue_ms, move);
    return false;
}

bool UnsettledFills::shown_by_timed_word(const Symbol& symbol, std::string_view client_order_id,
                                         std::int64_t venue_ms, double move, std::string_view trade_id) {
    if (venue_ms <= 0) return false;
    auto it = known_.find(symbol);
    if (it == known_.end() || it->second.venue_ms < venue_ms) return false;
    Word& w = it->second;
    if (w.venue_ms > venue_ms) {
        base_has(w, client_order_id, trade_id, venue_ms, move);
        return true;
    }
    // Of the word's own millisecond: judged in it already (its report came first), or reaching us
    // after it and in it only with the tied trades of ours that wait it makes up exactly what the
    // word's size has left.
    if (take_judged(w.orders, client_order_id, trade_id, move)) return true;
    const auto later = [&](const Part& p) {
        return !p.guess && p.symbol == symbol && of_word(p, w) && p.seq >= w.seq;
    };
    double run = move;
    for (const Part& p : parts_)
        if (later(p)) run += p.size;
    const double room = w.size - w.base - w.held;
    if (std::abs(room - run) <= kEps) {
        for (const Part& p : parts_)
            if (later(p)) hold(w, p.client_order_id, p.trade_id, p.size);
        std::erase_if(parts_, later);
    } else if (!fits(room, move)) {
        // Short of that, a trade that has to be placed now is in the word while its size has room
        // for it: the word's millisecond holds it, and a trade on top would pass what it shows.
        double freed = room;
        if (trade_id.empty() || !give_way(w.orders, w.early, client_order_id, move, freed)) return false;
        w.held -= freed - room;
    }
    // Its own move is being judged here, once: no judgement is left for another trade to take.
    w.held += move;
    return true;
}

void UnsettledFills::hold(Word& word, std::string_view client_order_id, std::string_view trade_id, double move) {
    word.held += move;
    judge(word.orders, client_order_id, trade_id, move);
}

void UnsettledFills::judge(Judged& judged, std::string_view client_order_id, std::string_view trade_id, double move) {
    auto held = std::find_if(judged.begin(), judged.end(), [&](const Judgement& j) {
        return j.client_order_id == client_order_id && j.trade_id == trade_id;
    });
    if (held != judged.end()) {
        held->size += move;
        return;
    }
    // The oldest judgement leaves first: a trade read back that long after is counted again.
    if (judged.size() >= kJudgedKept) judged.erase(judged.begin());
    judged.push_back({std::string(client_order_id), std::string(trade_id), move});
}

bool UnsettledFills::take_judged(Judged& judged, std::string_view client_order_id, std::string_view trade_id,
                                 double move) {
    // The trade's own report first, then the order's that named no trade.
    for (int pass = 0; pass < 2; ++pass) {
        for (Judgement& j : judged) {
            if (j.client_order_id != client_order_id || !fits(j.size, move)) continue;
            if (pass == 0 ? !(j.trade_id == trade_id) : !same_trade(j.trade_id, trade_id)) continue;
            j.size -= move;
            return true;
        }
    }
    return false;
}

void UnsettledFills::keep_early(Word& word, const Part& part) {
    if (word.early.size() >= kUndatedKept) word.early.erase(word.early.begin());
    word.early.push_back(part);
}

void UnsettledFills::base_has(Word& word, std::string_view client_order_id, std::string_view trade_id,
                              std::int64_t venue_ms, double move) {
    if (word.base_ms <= 0 || venue_ms <= word.base_ms) return;
    // Held already: an order's report that named no trade stands for it from now on by its id.
    // One judged of the word's millisecond that this trade is of was in the base all along.
    if (!take_judged(word.in_base, client_order_id, trade_id, move)) {
        if (take_judged_report(word.orders, client_order_id, move)) word.held -= move;
        word.base += move;
    }
    judge(word.in_base, client_order_id, trade_id, move);
}

bool UnsettledFills::take_judged_report(Judged& judged, std::string_view client_order_id, double move) {
    for (Judgement& j : judged) {
        if (j.client_order_id != client_order_id || !j.trade_id.empty() || !fits(j.size, move)) continue;
        j.size -= move;
        return true;
    }
    return false;
}

void UnsettledFills::add_part(Part part) {
    auto it = known_.find(part.symbol);
    const bool timed = part.venue_ms > 0 && it != known_.end();
    if (timed && part.venue_ms < it->second.venue_ms) {
        // Only a trade's own report dates it: an order's report may bring trades the base holds,
        // unless its order was sent after the word the base was taken from had reached us.
        Word& w = it->second;
        if (part.guess) return;
        if (!part.early && !part.trade_id.empty()) {
            base_has(w, part.client_order_id, part.trade_id, part.venue_ms, part.size);
        } else if (w.base_arrived && sent_after(part.sent, *w.base_arrived)) {
            base_has(w, part.client_order_id, part.trade_id, part.venue_ms, part.size);
            // The room its millisecond leaves the trades of ours of that time is smaller by it.
            settle_ties(it->first, w);
        }
        return;
    }
    part.seq = next_seq_++;
    const bool tied = timed && of_word(part, it->second);
    auto r = read_.find(part.symbol);
    parts_.push_back(std::move(part));
    if (tied) settle_ties(it->first, it->second);
    if (r != read_.end()) take_into_room(r->first, r->second, 0.0);
}

double& UnsettledFills::Read::room(double move) { return move > 0.0 ? up : down; }

template <class Candidate>
bool UnsettledFills::take_fitting(double& left, Judged& judged, Fit fit, Candidate&& candidate,
                                  std::vector<Part>* undated, const Gross* gross) {
    // The moves that may be in the word, in the order they came: a trade and the fee it pays in
    // the coin it moves (the other way) are one move.
    struct Move {
        std::size_t first;
        double size;
    };
    // Which move each part belongs to (-1: none); kept between calls, so a fill's report
    // allocates nothing here.
    std::vector<int>& owner = owner_;
    owner.assign(parts_.size(), -1);
    std::array<Move, kMovesWeighed> moves_at{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < parts_.size() && count < kMovesWeighed; ++i) {
        if (owner[i] >= 0 || !candidate(parts_[i])) continue;
        if (fit == Fit::SameWay && !(parts_[i].size * left > 0.0)) continue;
        const int m = static_cast<int>(count);
        owner[i] = m;
        double size = parts_[i].size;
        for (std::size_t j = i + 1; j < parts_.size(); ++j) {
            if (owner[j] >= 0 || !candidate(parts_[j]) || parts_[j].client_order_id != parts_[i].client_order_id ||
                !(parts_[j].size * parts_[i].size < 0.0))
                continue;
            owner[j] = m;
            size += parts_[j].size;
        }
        moves_at[count++] = {i, size};
    }
    const std::span<const Move> moves(moves_at.data(), count);
    // The venue's word is its position at one moment: holding a trade, it holds every trade the
    // venue dates before it. A trade's own report dates it; an order's report that named none says
    // only that its trades are at or before its time.
    std::array<std::uint32_t, kMovesWeighed> needs{};
    for (std::size_t m = 0; m < moves.size(); ++m) {
        const Part& p = parts_[moves[m].first];
        if (p.venue_ms <= 0 || p.early || p.trade_id.empty()) continue;
        for (std::size_t e = 0; e < moves.size(); ++e) {
            const Part& q = parts_[moves[e].first];
            const bool dated = q.early || !q.trade_id.empty();
            if (dated && q.venue_ms > 0 && q.venue_ms < p.venue_ms) needs[m] |= 1u << e;
        }
    }
    // The set of them the word's size accounts for best, leaving less unexplained than none; of
    // sets alike, the one of the earliest.
    std::uint32_t best = 0;
    double best_left = std::abs(left) - kEps;
    for (std::uint32_t mask = 1; mask < (1u << moves.size()); ++mask) {
        double sum = 0.0;
        double up = 0.0;
        double down = 0.0;
        bool whole = true;
        for (std::size_t m = 0; m < moves.size(); ++m) {
            if (!(mask & (1u << m))) continue;
            sum += moves[m].size;
            (moves[m].size > 0.0 ? up : down) += moves[m].size;
            whole = whole && (needs[m] & ~mask) == 0;
        }
        if (!whole) continue;
        // Fills reported after the word are in its room only as far as it goes: past it, they
        // would be counted as shown on the strength of a trade not ours.
        if (fit == Fit::SameWay && !fits(left, sum)) continue;
        if (gross && (std::abs(left - sum) > kEps || up < gross->up - kEps || down > gross->down + kEps)) continue;
        if (std::abs(left - sum) < best_left) {
            best = mask;
            best_left = std::abs(left - sum) - kEps;
        }
    }
    if (best == 0) return false;
    for (std::size_t m = 0; m < moves.size(); ++m) {
        if (!(best & (1u << m))) continue;
        left -= moves[m].size;
        judge(judged, parts_[moves[m].first].client_order_id, parts_[moves[m].first].trade_id, moves[m].size);
    }
    std::size_t k = 0;
    std::erase_if(parts_, [&](const Part& p) {
        const int m = owner[k++];
        const bool taken = m >= 0 && (best & (1u << m));
        if (taken && undated != nullptr && p.trade_id.empty()) {
            if (undated->size() >= kUndatedKept) undated->erase(undated->begin());
            undated->push_back(p);
        }
        return taken;
    });
    return true;
}

bool UnsettledFills::give_way(Judged& judged, std::vector<Part>& reports, std::string_view client_order_id,
                              double move, double& room) {
    const auto judgement = [&](const Part& u) {
        return std::find_if(judged.begin(), judged.end(), [&](const Judgement& j) {
            return j.client_order_id == u.client_order_id && j.trade_id.empty() && j.size * u.size > 0.0;
        });
    };
    const auto gives = [&](const Part& u) {
        return u.size * move > 0.0 && u.client_order_id != client_order_id && judgement(u) != judged.end();
    };
    double freed = 0.0;
    for (const Part& u : reports)
        if (gives(u)) freed += std::min(std::abs(u.size), std::abs(judgement(u)->size));
    if (!fits(room + (move > 0.0 ? freed : -freed), move)) return false;
    while (!fits(room, move)) {
        auto u = std::find_if(reports.rbegin(), reports.rend(), gives);
        if (u == reports.rend()) return false;
        Judgement& j = *judgement(*u);
        Part back = *u;
        back.size = std::abs(u->size) < std::abs(j.size) ? u->size : j.size;
        j.size -= back.size;
        room += back.size;
        back.seq = next_seq_++;
        parts_.push_back(std::move(back));
        reports.erase(std::next(u).base());
    }
    return true;
}

bool UnsettledFills::take_into_room(const Symbol& symbol, Read& read, double extra,
                              std::optional<MonoMs> extra_sent, std::int64_t extra_venue_ms,
                              std::string_view extra_id) {
    if (std::abs(read.up) <= kEps && std::abs(read.down) <= kEps && (extra == 0.0 || read.undated.empty()))
        return false;
    if (extra != 0.0) {
        // A trade reaching us only now, of an order sent before the room came: in it while it fits.
        if (sent_after(extra_sent, read.since) || read.traded_after(extra_venue_ms)) return false;
        if (!fits(read.room(extra), extra) &&
            !(extra_venue_ms > 0 && give_way(read.orders, read.undated, extra_id, extra, read.room(extra))))
            return false;
        read.room(extra) -= extra;
        return true;
    }
    // The fills that wait, in the order they came, as far as the room of their way holds them. A
    // report of an order's size is dated on or after its trades: only a trade's own date excludes.
    const auto mine = [&](const Part& p) {
        const bool dated = !p.trade_id.empty() && !p.early;
        return p.symbol == symbol && !p.guess && !sent_after(p.sent, read.since) && !(dated && read.traded_after(p.venue_ms));
    };
    bool any = false;
    for (double* room : {&read.up, &read.down}) {
        if (std::abs(*room) <= kEps) continue;
        any = take_fitting(*room, read.orders, Fit::SameWay, mine, &read.undated) || any;
    }
    return any;
}

void UnsettledFills::settle_ties(const Symbol& symbol, Word& word) {
    const auto tied = [&](const Part& p) { return !p.guess && p.symbol == symbol && of_word(p, word); };
    const auto before = [&](const Part& p) { return tied(p) && p.seq < word.seq; };
    std::vector<bool> taken(parts_.size(), false);
    bool any = false;
    std::size_t i = 0;
    for (;;) {
        while (i < parts_.size() && !before(parts_[i])) ++i;
        if (i == parts_.size()) break;
        // A trade and the fee it pays in the coin it moves (the other way) are one move.
        const Part& first = parts_[i];
        const auto its_fee = [&](const Part& p) {
            return before(p) && p.client_order_id == first.client_order_id && p.size * first.size < 0.0;
        };
        double move = first.size;
        std::size_t j = i + 1;
        for (; j < parts_.size(); ++j) {
            if (!before(parts_[j])) continue;
            if (!its_fee(parts_[j])) break;
            move += parts_[j].size;
        }
        if (!fits(word.size - word.base - word.held, move)) break;
        hold(word, first.client_order_id, first.trade_id, move);
        if (first.early && first.venue_ms > word.venue_ms) keep_early(word, first);
        taken[i] = true;
        for (std::size_t k = i + 1; k < j; ++k) taken[k] = its_fee(parts_[k]);
        any = true;
        i = j;
    }
    // Those that reached us after the word: a run that fills its room exactly. Short of that, what
    // the word's size holds beyond the trades before it is another's trade, and these come on top.
    const double room = word.size - word.base - word.held;
    double run = 0.0;
    std::size_t end = parts_.size();
    for (std::size_t k = 0; k < parts_.size() && end == parts_.size(); ++k) {
        if (taken[k] || !tied(parts_[k]) || before(parts_[k])) continue;
        run += parts_[k].size;
        // Or the run makes up what moved since the word before it of that millisecond (another's
        // trade of the same millisecond leaves the room short of it).
        if (std::abs(room - run) <= kEps || (std::abs(word.step) > kEps && std::abs(word.step - run) <= kEps))
            end = k;
    }
    for (std::size_t k = 0; end < parts_.size() && k <= end; ++k) {
        if (taken[k] || !tied(parts_[k]) || before(parts_[k])) continue;
        hold(word, parts_[k].client_order_id, parts_[k].trade_id, parts_[k].size);
        if (parts_[k].early && parts_[k].venue_ms > word.venue_ms) keep_early(word, parts_[k]);
        taken[k] = true;
        any = true;
    }
    if (!any) return;
    std::size_t k = 0;
    std::erase_if(parts_, [&](const Part&) { return taken[k++]; });
}

void UnsettledFills::on_order_filled(std::string_view client_order_id, const Symbol& symbol, bool is_sell,
                                     double filled, std::int64_t venue_ms, MonoMs now, bool guess, double last,
                                     std::string_view trade_id, std::optional<MonoMs> sent) {
    if (!(filled > 0.0)) return;
    const std::string coid(client_order_id);
    // A guess stands for what the order may have filled beyond its reports; a report replaces it.
    std::erase_if(parts_, [&](const Part& p) { return p.guess && p.client_order_id == coid; });
    auto [it, fresh] = orders_.try_emplace(coid);
    Reported& reported = it->second;
    const double fresh_size = filled - reported.filled;
    const double sign = is_sell ? -1.0 : 1.0;
    // A trade is named once: a second report of it brings nothing.
    const bool named = !trade_id.empty() && std::find(reported.trades.begin(), reported.trades.end(), trade_id) !=
                                                reported.trades.end();
    if (!guess && !trade_id.empty() && !named) {
        if (reported.trades.size() >= kJudgedKept) reported.trades.erase(reported.trades.begin());
        reported.trades.emplace_back(trade_id);
    }
    // What an earlier report of its order brought of this trade is this trade's, of its time.
    if (!guess && !named && last > kEps && fresh_size < last - kEps)
        name_trade(coid, symbol, sign * (last - std::max(fresh_size, 0.0)), venue_ms, trade_id, now, sent);
    if (!(fresh_size > kEps)) return;
    if (guess) {
        parts_.push_back({coid, symbol, is_sell ? -fresh_size : fresh_size, 0, now, true, next_seq_++, {}, sent});
        return;
    }
    reported.filled = filled;
    // A report of the order's filled size at venue time T moves it by its own trade of T; what it
    // adds beyond that are trades before T whose reports never came, which the latest word before
    // T may already hold: they are tied to that word, which holds them by its size.
    // A word of T or later holds them for certain. With no word yet, or in a report that brings
    // no trade of its own (an order's state, dated by its last change), they are at or before T.
    if (last > kEps && fresh_size > last + kEps) {
        auto w = known_.find(symbol);
        if (w == known_.end())
            add_part({coid, symbol, sign * (fresh_size - last), venue_ms, now, false, 0, {}, sent, true});
        else if (w->second.venue_ms < venue_ms)
            add_part({coid, symbol, sign * (fresh_size - last), w->second.venue_ms, now, false, 0, {}, sent});
        add_part({coid, symbol, sign * last, venue_ms, now, false, 0, std::string(trade_id), sent});
        return;
    }
    add_part({coid, symbol, sign * fresh_size, venue_ms, now, false, 0,
              last > kEps ? std::string(trade_id) : std::string(), sent, !(last > kEps)});
}

void UnsettledFills::name_trade(const std::string& client_order_id, const Symbol& symbol, double move,
                                std::int64_t venue_ms, std::string_view trade_id, MonoMs now,
                                std::optional<MonoMs> sent) {
    // An order's report is dated by the order's last change, on or after its trades, and names
    // none of them: the trade's own report is the nearer evidence of what it brought. The
    // latest-dated parts are this trade's.
    std::vector<std::size_t> order_level;
    for (std::size_t k = 0; k < parts_.size(); ++k) {
        const Part& p = parts_[k];
        if (!p.guess && p.client_order_id == client_order_id && p.trade_id.empty() && p.size * move > 0.0)
            order_level.push_back(k);
    }
    const auto later = [](std::int64_t ms) { return ms <= 0 ? std::numeric_limits<std::int64_t>::max() : ms; };
    std::stable_sort(order_level.begin(), order_level.end(),
                     [&](std::size_t a, std::size_t b) { return later(parts_[a].venue_ms) > later(parts_[b].venue_ms); });
    double left = move;
    bool redated = false;
    for (std::size_t k : order_level) {
        if (std::abs(left) <= kEps) break;
        if (std::abs(parts_[k].size) > std::abs(left) + kEps) {
            // Split: the rest stays the order's.
            Part rest = parts_[k];
            rest.size -= left;
            parts_[k].size = left;
            parts_.push_back(std::move(rest));
        }
        Part& p = parts_[k];
        left -= p.size;
        p.trade_id = std::string(trade_id);
        if (venue_ms > 0 && later(p.venue_ms) > venue_ms) {
            p.venue_ms = venue_ms;
            redated = true;
        }
        // The trade's own time is exact.
        if (venue_ms > 0) p.early = false;
    }
    // What a word was judged to hold of the order's reports is this trade's too.
    if (std::abs(left) > kEps && !trade_id.empty()) {
        const auto rename = [&](Judged& judged) {
            for (Judgement& j : judged) {
                if (std::abs(left) <= kEps) return;
                if (j.client_order_id != client_order_id || !j.trade_id.empty() || !(j.size * left > 0.0)) continue;
                const double take = std::abs(j.size) < std::abs(left) ? j.size : left;
                j.size -= take;
                left -= take;
                judge(judged, client_order_id, trade_id, take);
                return;
            }
        };
        if (auto r = read_.find(symbol); r != read_.end()) {
            Read& read = r->second;
            // Dated after the room came, the trade is not in it: what its order's report took of
            // the room goes back, and the trade waits for a word of its own.
            for (auto u = read.undated.begin();
                 read.traded_after(venue_ms) && u != read.undated.end() && std::abs(left) > kEps;) {
                if (u->client_order_id != client_order_id || !(u->size * left > 0.0)) {
                    ++u;
                    continue;
                }
                const double take = std::abs(u->size) < std::abs(left) ? u->size : left;
                if (!take_judged_report(read.orders, client_order_id, take)) break;
                read.room(take) += take;
                left -= take;
                parts_.push_back({client_order_id, symbol, take, venue_ms, now, false, next_seq_++,
                                  std::string(trade_id), sent});
                u->size -= take;
                u = std::abs(u->size) <= kEps ? read.undated.erase(u) : std::next(u);
            }
            rename(read.orders);
        }
        if (auto w = known_.find(symbol); w != known_.end()) rename(w->second.orders);
    }
    if (!redated) return;
    auto w = known_.find(symbol);
    if (w == known_.end() || w->second.venue_ms < venue_ms) return;
    if (w->second.venue_ms > venue_ms) {
        std::erase_if(parts_, [&](const Part& p) {
            return !p.guess && p.client_order_id == client_order_id && p.venue_ms == venue_ms;
        });
        return;
    }
    settle_ties(w->first, w->second);
}

void UnsettledFills::on_order_ended(std::string_view client_order_id) {
    std::erase_if(parts_, [&](const Part& p) { return p.guess && p.client_order_id == client_order_id; });
}

void UnsettledFills::on_holding_fee(std::string_view client_order_id, const Symbol& symbol, double fee,
                                    std::int64_t venue_ms, MonoMs now) {
    if (fee == 0.0) return;
    // The fee of a trade the word of its millisecond holds is in that word too.
    if (auto it = known_.find(symbol); venue_ms > 0 && it != known_.end() && it->second.venue_ms == venue_ms) {
        Word& w = it->second;
        for (Judgement& j : w.orders) {
            if (j.client_order_id != client_order_id) continue;
            j.size -= fee;
            w.held -= fee;
            return;
        }
    }
    add_part({std::string(client_order_id), symbol, -fee, venue_ms, now, false, 0});
}

void UnsettledFills::settle(std::string_view client_order_id, double size, std::string_view trade_id) {
    // The trade's own report first, then the order's that named no trade.
    for (int pass = 0; pass < 2 && std::abs(size) >= kEps; ++pass) {
        for (Part& p : parts_) {
            if (p.guess || p.client_order_id != client_order_id || !(p.size * size > 0.0)) continue;
            if (pass == 0 ? !(p.trade_id == trade_id) : !same_trade(p.trade_id, trade_id)) continue;
            const double take = std::abs(size) < std::abs(p.size) ? size : p.size;
            p.size -= take;
            size -= take;
            if (std::abs(size) < kEps) break;
        }
    }
    std::erase_if(parts_, [](const Part& p) { return std::abs(p.size) < kEps; });
}

std::optional<std::int64_t> UnsettledFills::waiting(std::string_view client_order_id, double size,
                                                    std::string_view trade_id, std::int64_t up_to) const {
    double sum = 0.0;
    std::int64_t latest = 0;
    for (const Part& p : parts_) {
        if (p.guess || p.client_order_id != client_order_id || !(p.size * size > 0.0)) continue;
        if (!same_trade(p.trade_id, trade_id) || (up_to > 0 && p.venue_ms > up_to)) continue;
        sum += p.size;
        latest = std::max(latest, p.venue_ms);
    }
    if (std::abs(sum) + kEps < std::abs(size)) return std::nullopt;
    return latest;
}

void UnsettledFills::position_known_at(const Symbol& symbol, std::int64_t venue_ms, double before, double size,
                                       std::optional<MonoMs> asked) {
    const auto held_before = [&](const Part& p) { return p.symbol == symbol && !p.guess && p.venue_ms < venue_ms; };
    if (venue_ms <= 0) {
        // An untimed word holds the untimed reports that came before it, nothing more.
        std::erase_if(parts_, [&](const Part& p) { return p.symbol == symbol && !p.guess && p.venue_ms <= 0; });
        return;
    }
    auto [it, fresh] = known_.try_emplace(symbol);
    Word& w = it->second;
    if (!fresh && venue_ms < w.venue_ms) return;
    word_taken_[symbol] = order_manager::clock_ms();
    // The venue's clock says what this word holds: an untimed word's room is told.
    if (auto r = read_.find(symbol); r != read_.end()) {
        r->second.up = r->second.down = 0.0;
        r->second.orders.clear();
        r->second.undated.clear();
    }
    if (fresh || venue_ms > w.venue_ms) {
        // What the position held before the trades of the word's millisecond: the one held, with
        // the earlier fills it did not show yet; or, after a word seen since that the held
        // position did not follow, what that word said, with our trades dated after it.
        double base = before;
        std::int64_t base_ms = fresh ? 0 : w.venue_ms;
        auto seen = seen_.find(symbol);
        if (seen != seen_.end() && (seen->second.venue_ms >= venue_ms || (!fresh && seen->second.venue_ms <= w.venue_ms)))
            seen = seen_.end();
        if (seen != seen_.end()) {
            base = seen->second.size;
            base_ms = seen->second.venue_ms;
            for (const auto& [ms, move] : seen->second.moves)
                if (ms < venue_ms) base += move;
        }
        // A fill of the former word's millisecond that it was not judged to hold is in its size
        // all the same: what was off is the base it was judged by (a trade nothing of ours
        // reported, such as another's), not the venue's size. An early fill dated after it is
        // in it while what it showed beyond its trades has room for it, unless its order was sent
        // after that word had reached us.
        double left = fresh ? 0.0 : w.size - w.base - w.held;
        const auto in_former = [&](const Part& p) {
            if (fresh) return false;
            if (p.venue_ms == w.venue_ms) return true;
            if (!p.early || !(p.venue_ms > w.venue_ms) || sent_after(p.sent, w.arrived) || !fits(left, p.size))
                return false;
            left -= p.size;
            return true;
        };
        // What the word seen moved the held position by that the fills of its time do not explain.
        double seen_room = 0.0;
        const auto in_seen = [&](const Part& p) {
            return !(p.venue_ms > seen->second.venue_ms && !(p.early && p.seq < seen->second.seq));
        };
        if (seen != seen_.end()) {
            seen_room = seen->second.size - seen->second.before;
            for (const Part& p : parts_)
                if (held_before(p) && in_seen(p)) seen_room -= p.size;
        }
        Judged in_base;
        for (const Part& p : parts_) {
            if (!held_before(p)) continue;
            judge(in_base, p.client_order_id, p.trade_id, p.size);
            if (seen == seen_.end()) {
                if (!in_former(p)) base += p.size;
                continue;
            }
            // An early fill that reached us before the word seen is taken to be in it; one that
            // reached us after it, whose trades may be of its time, is in it as far as its move has
            // room.
            if (in_seen(p)) continue;
            if (p.early && fits(seen_room, p.size)) {
                seen_room -= p.size;
                continue;
            }
            base += p.size;
        }
        std::erase_if(parts_, held_before);
        const std::optional<MonoMs> base_arrived =
            fresh || seen != seen_.end() ? std::nullopt : std::optional<MonoMs>(w.arrived);
        if (auto s = seen_.find(symbol); s != seen_.end() && s->second.venue_ms <= venue_ms) seen_.erase(s);
        w = Word{venue_ms, base, size, 0.0, {}, next_seq_};
        w.base_ms = base_ms;
        w.in_base = std::move(in_base);
        w.arrived = order_manager::clock_ms();
        w.base_arrived = base_arrived;
    } else {
        w.step = size - w.size;
        w.size = size;
        w.seq = next_seq_;
    }
    // A read of that millisecond asked after a trade of it had reached us was served after the
    // trade, and says the position has not moved since: it holds the trade, though its size may
    // not account for it from a base short by a trade nothing of ours reported. So too an order's
    // report dated then, whose trades are at or before it; not the rest of an order's size a
    // later report brought, tied to the word only for its size to judge.
    if (asked) {
        std::erase_if(parts_, [&](const Part& p) {
            const bool dated = !p.trade_id.empty() || p.early;
            const bool in = p.symbol == symbol && !p.guess && dated && p.venue_ms == venue_ms && !(p.arrived > *asked);
            if (in) hold(w, p.client_order_id, p.trade_id, p.size);
            return in;
        });
    }
    settle_ties(symbol, w);
}

void UnsettledFills::position_read_at(const Symbol& symbol, std::optional<MonoMs> asked, double before, double size,
                                      MonoMs now, bool first) {
    Read& r = read_[symbol];
    if (asked && (!r.asked || *asked > *r.asked)) r.asked = asked;
    // A read that shows no move holds none of the fills waiting: the venue's view may not have
    // them yet, whenever it was asked.
    const double move = size - before;
    double up = std::max(move, 0.0);
    double down = std::min(move, 0.0);
    // At the latest push's size, the word is where the pushes since the held position led: their
    // own moves say what traded, a buy and a sale apart. Trades of ours the held position moved
    // by itself since are in them already.
    const bool pushed = !first && r.pushed && std::abs(*r.pushed - size) <= kEps;
    const double pushed_up = r.pushed_up - r.moved_up;
    const double pushed_down = r.pushed_down - r.moved_down;
    if (pushed && pushed_up > -kEps && pushed_down < kEps &&
        std::abs(before + pushed_up + pushed_down - size) <= kEps) {
        up = std::max(pushed_up, 0.0);
        down = std::min(pushed_down, 0.0);
    }
    // The held position stands where the channel does from now on; or, taken elsewhere, the
    // pushes' moves no longer start from it.
    if (pushed || std::abs(move) > kEps) {
        r.pushed_up = r.pushed_down = r.moved_up = r.moved_down = 0.0;
        word_taken_[symbol] = now;
    }
    if (std::abs(up) <= kEps && std::abs(down) <= kEps) return;
    // Of the fills waiting, it holds the set its moves account for best: first of those that had
    // reached us when it was asked, then of the others.
    bool both = std::abs(up) > kEps && std::abs(down) > kEps;
    const auto mine = [&](const Part& p) { return !p.guess && p.symbol == symbol && !sent_after(p.sent, now); };
    const auto before_asked = [&](const Part& p) { return mine(p) && asked && !(p.arrived > *asked); };
    std::vector<Part>& in_word = in_word_scratch_;
    in_word.clear();
    // A push that followed lost ones shows their trades both ways in one move: the pushes' ups and
    // downs are the least that traded each way, not all of it. Fills of ours that make up the
    // whole move exactly, as far up and down as the pushes went, explain it better.
    if (both) {
        double net = up + down;
        const Gross gross{up, down};
        if (take_fitting(net, r.orders, Fit::Any, before_asked, &in_word, &gross) ||
            take_fitting(net, r.orders, Fit::Any, mine, &in_word, &gross)) {
            up = down = 0.0;
            both = false;
        }
    }
    const Fit fit = both ? Fit::SameWay : Fit::Any;
    for (double* left : {&up, &down}) {
        if (std::abs(*left) <= kEps) continue;
        take_fitting(*left, r.orders, fit, before_asked, &in_word);
        take_fitting(*left, r.orders, fit, mine, &in_word);
    }
    // An order's reports the word holds are judged with those the room took: the room's are no
    // longer told apart.
    std::erase_if(r.undated, [&](const Part& u) {
        return std::any_of(in_word.begin(), in_word.end(),
                           [&](const Part& p) { return p.client_order_id == u.client_order_id; });
    });
    // What it shows beyond them adds to what earlier words showed that nothing of ours explains
    // yet: trades of ours still to reach us, or not ours.
    for (const double left : {up, down}) {
        if (std::abs(left) <= kEps || first) continue;
        r.room(left) += left;
        r.since = now;
        r.since_wall_ms = utils::now_ms();
    }
    take_into_room(symbol, r, 0.0);
}

void UnsettledFills::position_pushed(const Symbol& symbol, double before, double size) {
    Read& r = read_[symbol];
    const double move = size - r.pushed.value_or(before);
    if (move > kEps) r.pushed_up += move;
    if (move < -kEps) r.pushed_down += move;
    r.pushed = size;
}

void UnsettledFills::position_seen_at(const Symbol& symbol, std::int64_t venue_ms, double size, double before) {
    if (auto w = known_.find(symbol); venue_ms <= 0 || (w != known_.end() && venue_ms <= w->second.venue_ms)) return;
    Seen& seen = seen_[symbol];
    if (venue_ms < seen.venue_ms) return;
    seen.venue_ms = venue_ms;
    seen.size = size;
    seen.before = before;
    seen.seq = next_seq_;
    std::erase_if(seen.moves, [&](const auto& m) { return m.first <= venue_ms; });
}

bool UnsettledFills::older_read(const Symbol& symbol, MonoMs asked) const {
    auto it = read_.find(symbol);
    return it != read_.end() && it->second.asked && asked < *it->second.asked;
}

void UnsettledFills::expire(MonoMs now) {
    // A reported fill is let go only once a word on its position was taken after it came, which
    // may hold it unrecognised; before that, the held position cannot show it.
    const auto word_since = [&](const Part& p) {
        auto w = word_taken_.find(p.symbol);
        return w != word_taken_.end() && !(w->second < p.arrived);
    };
    std::erase_if(parts_, [&](const Part& p) {
        if (p.guess) return now - p.arrived >= kSettleTimeoutMs;
        return now - p.arrived >= kUnshownLeadMs && word_since(p);
    });
}

double UnsettledFills::lead(const Symbol& symbol) const {
    double sum = 0.0;
    for (const Part& p : parts_)
        if (p.symbol == symbol) sum += p.size;
    return std::abs(sum) < kEps ? 0.0 : sum;
}

const ticket_manager::PositionMap& UnsettledFills::view(const ticket_manager::PositionMap& positions,
                                                        const ticket_manager::TicketManager& tickets, MonoMs now) {
    if (parts_.empty()) return positions;
    expire(now);
    bool moved = false;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const Symbol& symbol = parts_[i].symbol;
        // Each symbol once, at its first part.
        bool first = true;
        for (std::size_t j = 0; j < i && first; ++j) first = !(parts_[j].symbol == symbol);
        if (!first) continue;
        const ticket_manager::ManagedTicket* ticket = tickets.find(symbol);
        if (ticket == nullptr || !ticket->is_open()) continue;
        double lead = 0.0;
        for (std::size_t j = i; j < parts_.size(); ++j)
            if (parts_[j].symbol == symbol) lead += parts_[j].size;
        auto held = positions.find(symbol);
        const double size = held == positions.end() ? 0.0 : held->second.size;
        const double target = ticket->ticket.target_position;
        // Only towards the target: a lead away from it is no news.
        double seen = size;
        if (target > size && lead > kEps) seen = std::min(size + lead, target);
        if (target < size && lead < -kEps) seen = std::max(size + lead, target);
        if (seen == size) continue;
        if (!moved) {
            scratch_ = positions;
            moved = true;
        }
        scratch_[symbol].size = seen;
    }
    return moved ? scratch_ : positions;
}

}  // namespace corvanite::unsettled_fills
