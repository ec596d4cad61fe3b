#include <cmath>

#include "kit-ui/emblems/EmblemShapes.h"
#include "kit-ui/emblems/ZanthEmblemArtwork.h"
#include "kit-ui/emblems/ZanthEmblemTone.h"
#include "kit-ui/emblems/ZanthFlatDraw.h"

namespace zanth::ZanthEmblemArtworkMedia {

using namespace emblem;

void drawZanthView(QPainter& painter, const ZanthEmblemTone& tone) {
    const Art art(painter, tone);
    art.fill(roundedRect(22, 25, 56, 50, 9), tone.primary());
    art.fill(polygon({{28, 69}, {44, 46}, {57, 69}}), tone.cutout(0.88));
    art.fill(polygon({{47, 69}, {60, 52}, {72, 69}}), tone.cutout(0.54));
    art.fill(ellipse(57.2, 32.2, 11.6, 11.6), tone.onPrimaryAccent());
}

void drawZanthShot(QPainter& painter, const ZanthEmblemTone& tone) {
    (void)painter;
    (void)tone;
}

void drawZanthCam(QPainter& painter, const ZanthEmblemTone& tone) {
    const Art art(painter, tone);
    art.fill(ellipse(24, 24, 52, 52), tone.primary());
    for (int i = 0; i < 6; ++i) {
        art.stroke(line(polar(50, 50, 10.5, 60.0 * i), polar(50, 50, 25.5, 60.0 * i + 48)), tone.cutout(1), 2.6);
    }
    art.fill(ellipse(39.5, 39.5, 21, 21), tone.cutout(1));
    art.fill(ellipse(43.5, 43.5, 13, 13), tone.accent());
}

void drawZanthCut(QPainter& painter, const ZanthEmblemTone& tone) {
    (void)painter;
    (void)tone;
}
void drawZanthPlay(QPainter& painter, const ZanthEmblemTone& tone) {
    (void)painter;
    (void)tone;
}
void drawZanthConvert(QPainter& painter, const ZanthEmblemTone& tone) {
    (void)painter;
    (void)tone;
}
void drawZanthPDF(QPainter& painter, const ZanthEmblemTone& tone) {
    (void)painter;
    (void)tone;
}
void drawZanthRead(QPainter& painter, const ZanthEmblemTone& tone) {
    (void)painter;
    (void)tone;
}
void drawZanthMixer(QPainter& painter, const ZanthEmblemTone& tone) {
    (void)painter;
    (void)tone;
}
void drawZanthMusic(QPainter& painter, const ZanthEmblemTone& tone) {
    (void)painter;
    (void)tone;
}
void drawZanthVoice(QPainter& painter, const ZanthEmblemTone& tone) {
    (void)painter;
    (void)tone;
}

void drawZanthWave(QPainter& painter, const ZanthEmblemTone& tone) {
    const Art art(painter, tone);
    struct Bar {
        double x;
        double h;
        bool primary;
    };
    static constexpr Bar bars[] = {{24, 18, false}, {32.5, 32, true},  {41, 46, true}, {49.5, 38, false},
                                   {58, 50, true},  {66.5, 28, false}, {75, 16, false}};
    for (const Bar& bar : bars) {
        const double r = std::min(2.6, bar.h / 2);
        art.fill(roundedRect(bar.x - 2.6, 50 - bar.h / 2, 5.2, bar.h, r), bar.primary ? tone.primary() : tone.mid());
    }
    art.fill(roundedRect(48.1, 21, 2.8, 58, 1.4), tone.isWhiteGlass ? tone.primary() : tone.accent());
}

void drawZanthCanvas(QPainter& painter, const ZanthEmblemTone& tone) {
    (void)painter;
    (void)tone;
}
void drawZanthDesign(QPainter& painter, const ZanthEmblemTone& tone) {
    (void)painter;
    (void)tone;
}
void drawZanthPhoto(QPainter& painter, const ZanthEmblemTone& tone) {
    (void)painter;
    (void)tone;
}

}  // namespace zanth::ZanthEmblemArtworkMedia
