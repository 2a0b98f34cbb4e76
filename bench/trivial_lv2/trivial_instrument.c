/* The smallest instrument worth the name, as a yardstick for what a host costs at rest: MIDI in,
   a sine with a short decay per note, two outputs. */
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* The plugin's identifier, handed to hosts through the descriptor below. */
#define TRIVIAL_URI "urn:thumpforge:bench:trivial-instrument"

/* Per-instance state: the event port and two output buffers that the host connects, the mapped
   MIDI event type, and the oscillator's rate, phase, phase step per sample and decaying level. */
typedef struct
{
    const LV2_Atom_Sequence* events;
    float* out[2];
    LV2_URID midiEvent;
    double rate, phase, step, level;
} Trivial;

static LV2_Handle instantiate (const LV2_Descriptor* d, double rate, const char* path, const LV2_Feature* const* features)
{
    (void) d;
    (void) path;
    /* calloc zeroes phase, step and level, so the instance stays silent until its first note-on. */
    Trivial* self = (Trivial*) calloc (1, sizeof (Trivial));
    if (self == NULL)
        return NULL;
    self->rate = rate;
    for (int i = 0; features[i] != NULL; ++i)
        if (strcmp (features[i]->URI, LV2_URID__map) == 0)
        {
            LV2_URID_Map* map = (LV2_URID_Map*) features[i]->data;
            self->midiEvent = map->map (map->handle, LV2_MIDI__MidiEvent);
        }
    /* Without the URID map feature the MIDI type stays 0, and instantiation fails because incoming
       events could not be recognised. */
    if (self->midiEvent == 0)
    {
        free (self);
        return NULL;
    }
    return self;
}

static void connect_port (LV2_Handle h, uint32_t port, void* data)
{
    Trivial* self = (Trivial*) h;
    /* Port 0 is the event input and ports 1 and 2 are the two outputs; any other index is ignored. */
    if (port == 0)
        self->events = (const LV2_Atom_Sequence*) data;
    else if (port <= 2)
        self->out[port - 1] = (float*) data;
}

static void run (LV2_Handle h, uint32_t frames)
{
    Trivial* self = (Trivial*) h;
    LV2_ATOM_SEQUENCE_FOREACH (self->events, ev)
    {
        const uint8_t* msg = (const uint8_t*) (ev + 1);
        /* Only note-on messages with a nonzero velocity start a note; note-offs are ignored, so a
           note ends only through its decay. */
        if (ev->body.type == self->midiEvent && ev->body.size >= 3 && (msg[0] & 0xf0) == 0x90 && msg[2] > 0)
        {
            /* Equal-tempered pitch with note 69 at 440 Hz: note 81 gives 880 Hz, a step of about
               0.125 radians at 44100 Hz. */
            self->step = 2.0 * M_PI * 440.0 * pow (2.0, (msg[1] - 69) / 12.0) / self->rate;
            self->level = msg[2] / 127.0;
        }
    }
    /* All events are read before rendering, so a note-on takes effect at the start of the block,
       not at its frame offset. */
    for (uint32_t i = 0; i < frames; ++i)
    {
        const float s = (float) (self->level * sin (self->phase));
        self->phase = fmod (self->phase + self->step, 2.0 * M_PI);
        /* The level is multiplied by 0.9995 each sample: at 44100 Hz it halves in about 1386
           samples, roughly 31 ms. */
        self->level *= 0.9995;
        self->out[0][i] = self->out[1][i] = s;
    }
}

static void cleanup (LV2_Handle h) { free (h); }

static const LV2_Descriptor descriptor = { TRIVIAL_URI, instantiate, connect_port, NULL, run, NULL, cleanup, NULL };

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : NULL;
}
