// How long the automatic player's timer waits on a song step.
#pragma once

namespace quorvi {

// The timer takes an int count of milliseconds while a song's durations have no upper bound:
// longer waits are cut to the largest interval it accepts (about 24.8 days).

// A note sounds for 85 % of its written time, any fraction of a millisecond dropped, at least 40 ms.
int tempo_nota_ms(long long duracao);
// A rest, or a note the shown window has no key for, lasts its written time, at least 50 ms.
int tempo_pausa_ms(long long duracao);

}  // namespace quorvi
