/*
 * Answers questions about media links: whether the host is known, whether the link leads to a list
 * or a stream manifest, which video id it carries, and which address replaces a mirror's. The
 * methods that take a link parse it first; one that does not parse gives false, no id or the
 * unchanged text. Hosts are lower-cased before they meet the tables, whose entries are lower-case.
 * Id extraction runs the mirror rewrite first, so that mirror links reach the same rules as the
 * site's own. Lookup sets and patterns are built on first use and only read afterwards; match data
 * is kept per thread.
 */
#include "core/model/MediaPlatformCatalog.h"

// Has to stand before the pcre2.h include, which refuses to compile without it. The value 8 makes
// the generic names used below, such as pcre2_compile, mean the variants that work on bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/model/ParsedMediaURL.h"
#include "core/model/SmartFolderRouter.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

// Outside media sites, in a fixed order: the video site and its front-ends first, then social and
// short-video networks with their link fixers, live and clip sites, the big platforms, regional
// services, broadcasters and publishers, audio and podcasts, courses, film archives, and hosted
// players last, closed by the embed hosts below that are not named here.
constexpr std::string_view kMediaSiteHosts[] = {
    "youtube.com",
    "youtu.be",
    "youtube-nocookie.com",
    "yewtu.be",
    "piped.video",
    "invidious.nerdvpn.de",
    "inv.nadeko.net",
    "tiktok.com",
    "vm.tiktok.com",
    "vt.tiktok.com",
    "tnktok.com",
    "vxtiktok.com",
    "douyin.com",
    "iesdouyin.com",
    "kuaishou.com",
    "kwai.com",
    "snackvideo.com",
    "likee.video",
    "triller.co",
    "instagram.com",
    "instagr.am",
    "ddinstagram.com",
    "kkinstagram.com",
    "instagramez.com",
    "vxinstagram.com",
    "threads.net",
    "threads.com",
    "fixthreads.net",
    "vxthreads.net",
    "facebook.com",
    "fb.watch",
    "fb.com",
    "twitter.com",
    "x.com",
    "fxtwitter.com",
    "vxtwitter.com",
    "fixupx.com",
    "fixvx.com",
    "twittpr.com",
    "nitter.net",
    "reddit.com",
    "redd.it",
    "v.redd.it",
    "rxddit.com",
    "vxreddit.com",
    "bsky.app",
    "fxbsky.app",
    "bskyx.app",
    "bsyy.app",
    "tumblr.com",
    "pinterest.com",
    "pin.it",
    "linkedin.com",
    "snapchat.com",
    "vk.com",
    "vkvideo.ru",
    "vk.ru",
    "ok.ru",
    "odnoklassniki.ru",
    "weibo.com",
    "weibo.cn",
    "xiaohongshu.com",
    "xhslink.com",
    "9gag.com",
    "imgur.com",
    "giphy.com",
    "gfycat.com",
    "ifunny.co",
    "coub.com",
    "pixiv.net",
    "mastodon.social",
    "mstdn.social",
    "truthsocial.com",
    "gab.com",
    "minds.com",
    "lemon8-app.com",
    "lomotif.com",
    "sharechat.com",
    "twitch.tv",
    "clips.twitch.tv",
    "kick.com",
    "trovo.live",
    "dlive.tv",
    "picarto.tv",
    "afreecatv.com",
    "sooplive.co.kr",
    "chzzk.naver.com",
    "huya.com",
    "douyu.com",
    "bilibili.tv",
    "live.bilibili.com",
    "streamable.com",
    "medal.tv",
    "outplayed.tv",
    "steamcommunity.com",
    "streamja.com",
    "younow.com",
    "periscope.tv",
    "pscp.tv",
    "vaughn.live",
    "openrec.tv",
    "showroom-live.com",
    "17.live",
    "bigo.tv",
    "rumble.com",
    "odysee.com",
    "bitchute.com",
    "brighteon.com",
    "3speak.tv",
    "framatube.org",
    "tilvids.com",
    "vimeo.com",
    "dailymotion.com",
    "dai.ly",
    "bilibili.com",
    "b23.tv",
    "nicovideo.jp",
    "nico.ms",
    "niconico.jp",
    "live.nicovideo.jp",
    "youku.com",
    "iqiyi.com",
    "iq.com",
    "v.qq.com",
    "wetv.vip",
    "mgtv.com",
    "ixigua.com",
    "acfun.cn",
    "sohu.com",
    "tv.sohu.com",
    "rutube.ru",
    "dzen.ru",
    "zen.yandex.ru",
    "vidio.com",
    "veoh.com",
    "metacafe.com",
    "myspace.com",
    "crackle.com",
    "tubitv.com",
    "pluto.tv",
    "plex.tv",
    "therokuchannel.roku.com",
    "peacocktv.com",
    "paramountplus.com",
    "max.com",
    "disneyplus.com",
    "hulu.com",
    "netflix.com",
    "primevideo.com",
    "tv.apple.com",
    "crunchyroll.com",
    "hidive.com",
    "viki.com",
    "viu.com",
    "hotstar.com",
    "zee5.com",
    "sonyliv.com",
    "jiocinema.com",
    "mxplayer.in",
    "erosnow.com",
    "hoichoi.tv",
    "sunnxt.com",
    "aha.video",
    "shemaroome.com",
    "globoplay.globo.com",
    "globo.com",
    "g1.globo.com",
    "ge.globo.com",
    "rtp.pt",
    "sic.pt",
    "tvi.iol.pt",
    "rtve.es",
    "atresplayer.com",
    "mitele.es",
    "3cat.cat",
    "ccma.cat",
    "eitb.eus",
    "rai.it",
    "raiplay.it",
    "raiplaysound.it",
    "mediasetinfinity.it",
    "la7.it",
    "discoveryplus.com",
    "francetv.fr",
    "france.tv",
    "tf1.fr",
    "6play.fr",
    "arte.tv",
    "bfmtv.com",
    "rmcbfmplay.com",
    "lequipe.fr",
    "ina.fr",
    "tv5monde.com",
    "rtbf.be",
    "auvio.rtbf.be",
    "vrt.be",
    "vrtmax.be",
    "goplay.be",
    "npo.nl",
    "npostart.nl",
    "kijk.nl",
    "videoland.com",
    "ardmediathek.de",
    "zdf.de",
    "3sat.de",
    "br.de",
    "ndr.de",
    "wdr.de",
    "mdr.de",
    "swr.de",
    "tagesschau.de",
    "phoenix.de",
    "dw.com",
    "joyn.de",
    "rtl.de",
    "rtlplus.de",
    "prosieben.de",
    "sat1.de",
    "n-tv.de",
    "orf.at",
    "tvthek.orf.at",
    "servustv.com",
    "srf.ch",
    "rts.ch",
    "rsi.ch",
    "play.srgssr.ch",
    "nrk.no",
    "tv2.no",
    "tv2.dk",
    "svtplay.se",
    "svt.se",
    "sverigesradio.se",
    "ur.se",
    "urplay.se",
    "tv4play.se",
    "viaplay.com",
    "dr.dk",
    "yle.fi",
    "areena.yle.fi",
    "ruutu.fi",
    "ruv.is",
    "err.ee",
    "lsm.lv",
    "lrt.lt",
    "tvp.pl",
    "vod.tvp.pl",
    "polsatgo.pl",
    "player.pl",
    "tvn24.pl",
    "cda.pl",
    "ceskatelevize.cz",
    "iprima.cz",
    "nova.cz",
    "stream.cz",
    "rtvs.sk",
    "joj.sk",
    "markiza.sk",
    "mediaklikk.hu",
    "nava.hu",
    "tvr.ro",
    "digi24.ro",
    "protv.ro",
    "bnt.bg",
    "btv.bg",
    "hrt.hr",
    "rts.rs",
    "rtvslo.si",
    "24ur.com",
    "ert.gr",
    "ertflix.gr",
    "skai.gr",
    "trt.net.tr",
    "trtizle.com",
    "trthaber.com",
    "tabii.com",
    "puhutv.com",
    "exxen.com",
    "tv8.com.tr",
    "atv.com.tr",
    "showtv.com.tr",
    "kanald.com.tr",
    "nowtv.com.tr",
    "haberturk.com",
    "ntv.com.tr",
    "cnnturk.com",
    "izlesene.com",
    "1tv.ru",
    "smotrim.ru",
    "vesti.ru",
    "ntv.ru",
    "ctc.ru",
    "more.tv",
    "kinopoisk.ru",
    "ivi.ru",
    "okko.tv",
    "premier.one",
    "matchtv.ru",
    "rt.com",
    "1plus1.video",
    "ictv.ua",
    "suspilne.media",
    "megogo.net",
    "khabar.kz",
    "imedi.ge",
    "nhk.or.jp",
    "tver.jp",
    "abema.tv",
    "fod.fujitv.co.jp",
    "tv-asahi.co.jp",
    "tbs.co.jp",
    "tv-tokyo.co.jp",
    "hulu.jp",
    "unext.jp",
    "radiko.jp",
    "nicochannel.jp",
    "vlive.tv",
    "weverse.io",
    "tv.naver.com",
    "tv.kakao.com",
    "kbs.co.kr",
    "mbc.co.kr",
    "sbs.co.kr",
    "tving.com",
    "wavve.com",
    "ebs.co.kr",
    "arirang.com",
    "tvb.com",
    "mytvsuper.com",
    "rthk.hk",
    "viu.tv",
    "cctv.com",
    "yangshipin.cn",
    "cgtn.com",
    "pts.org.tw",
    "litv.tv",
    "linetv.tw",
    "catchplay.com",
    "mediacorp.sg",
    "mewatch.sg",
    "channelnewsasia.com",
    "astro.com.my",
    "tonton.com.my",
    "rtmklik.rtm.gov.my",
    "vidio.id",
    "rctiplus.com",
    "kompas.tv",
    "detik.com",
    "abs-cbn.com",
    "gmanetwork.com",
    "rappler.com",
    "ch3plus.com",
    "ch7.com",
    "trueid.net",
    "vtv.vn",
    "vtvgo.vn",
    "fptplay.vn",
    "vnexpress.net",
    "ndtv.com",
    "aajtak.in",
    "indiatoday.in",
    "timesofindia.indiatimes.com",
    "abplive.com",
    "news18.com",
    "dawn.com",
    "geo.tv",
    "arynews.tv",
    "bdnews24.com",
    "prothomalo.com",
    "abc.net.au",
    "iview.abc.net.au",
    "sbs.com.au",
    "9now.com.au",
    "10play.com.au",
    "7plus.com.au",
    "tvnz.co.nz",
    "threenow.co.nz",
    "rnz.co.nz",
    "stuff.co.nz",
    "aljazeera.com",
    "aljazeera.net",
    "alarabiya.net",
    "skynewsarabia.com",
    "mbc.net",
    "shahid.mbc.net",
    "osn.com",
    "osnplus.com",
    "weyyak.com",
    "awaan.ae",
    "watchit.com",
    "france24.com",
    "euronews.com",
    "ynet.co.il",
    "mako.co.il",
    "kan.org.il",
    "i24news.tv",
    "aparat.com",
    "filimo.com",
    "telewebion.com",
    "sabc.co.za",
    "sabcnews.com",
    "showmax.com",
    "news24.com",
    "citizen.digital",
    "nation.africa",
    "ntv.co.ke",
    "channelstv.com",
    "arise.tv",
    "myjoyonline.com",
    "2m.ma",
    "snrt.ma",
    "cbc.ca",
    "gem.cbc.ca",
    "radio-canada.ca",
    "ici.radio-canada.ca",
    "tou.tv",
    "ctv.ca",
    "ctvnews.ca",
    "crave.ca",
    "globalnews.ca",
    "citytv.com",
    "tvo.org",
    "telequebec.tv",
    "noovo.ca",
    "tva.ca",
    "qub.ca",
    "cbs.com",
    "cbsnews.com",
    "nbc.com",
    "nbcnews.com",
    "msnbc.com",
    "today.com",
    "cnbc.com",
    "abc.com",
    "abcnews.go.com",
    "fox.com",
    "foxnews.com",
    "foxbusiness.com",
    "foxsports.com",
    "cnn.com",
    "edition.cnn.com",
    "pbs.org",
    "pbskids.org",
    "npr.org",
    "c-span.org",
    "weather.com",
    "nytimes.com",
    "washingtonpost.com",
    "wsj.com",
    "usatoday.com",
    "latimes.com",
    "bloomberg.com",
    "reuters.com",
    "apnews.com",
    "espn.com",
    "espn.go.com",
    "nfl.com",
    "nba.com",
    "mlb.com",
    "nhl.com",
    "wwe.com",
    "ufc.com",
    "olympics.com",
    "fifa.com",
    "dazn.com",
    "fubo.tv",
    "sling.com",
    "philo.com",
    "directv.com",
    "spectrum.net",
    "xfinity.com",
    "vudu.com",
    "fandangoathome.com",
    "amc.com",
    "amcplus.com",
    "bet.com",
    "cc.com",
    "comedycentral.com",
    "mtv.com",
    "nick.com",
    "paramountnetwork.com",
    "vh1.com",
    "history.com",
    "aetv.com",
    "mylifetime.com",
    "tlc.com",
    "hgtv.com",
    "foodnetwork.com",
    "investigationdiscovery.com",
    "discovery.com",
    "animalplanet.com",
    "nationalgeographic.com",
    "adultswim.com",
    "cartoonnetwork.com",
    "tbs.com",
    "tntdrama.com",
    "trutv.com",
    "usanetwork.com",
    "syfy.com",
    "bravotv.com",
    "eonline.com",
    "telemundo.com",
    "univision.com",
    "vix.com",
    "tudn.com",
    "britbox.com",
    "acorn.tv",
    "shudder.com",
    "sundancenow.com",
    "curiositystream.com",
    "magellantv.com",
    "gaia.com",
    "dropout.tv",
    "nebula.tv",
    "floatplane.com",
    "vhx.tv",
    "roosterteeth.com",
    "tvazteca.com",
    "azteca7.com",
    "televisa.com",
    "nmas.com.mx",
    "canal22.org.mx",
    "caracoltv.com",
    "rcnradio.com",
    "canalrcn.com",
    "telefe.com",
    "eltrece.com",
    "tn.com.ar",
    "clarin.com",
    "infobae.com",
    "lanacion.com.ar",
    "cont.ar",
    "tvpublica.com.ar",
    "mega.cl",
    "13.cl",
    "chilevision.cl",
    "tvn.cl",
    "t13.cl",
    "24horas.cl",
    "latina.pe",
    "americatv.com.pe",
    "tvperu.gob.pe",
    "rpp.pe",
    "ecuavisa.com",
    "teleamazonas.com",
    "venevision.com",
    "telesurtv.net",
    "vtv.gob.ve",
    "band.uol.com.br",
    "uol.com.br",
    "sbt.com.br",
    "r7.com",
    "playplus.com",
    "record.r7.com",
    "tvcultura.com.br",
    "cnnbrasil.com.br",
    "terra.com.br",
    "ig.com.br",
    "rtpplay.pt",
    "bbc.co.uk",
    "bbc.com",
    "itv.com",
    "itvx.com",
    "channel4.com",
    "channel5.com",
    "my5.tv",
    "uktvplay.co.uk",
    "u.co.uk",
    "stv.tv",
    "s4c.cymru",
    "skysports.com",
    "sky.com",
    "news.sky.com",
    "gbnews.com",
    "talk.tv",
    "theguardian.com",
    "telegraph.co.uk",
    "independent.co.uk",
    "dailymail.co.uk",
    "thesun.co.uk",
    "mirror.co.uk",
    "express.co.uk",
    "standard.co.uk",
    "ft.com",
    "economist.com",
    "rte.ie",
    "virginmediatelevision.ie",
    "tg4.ie",
    "irishtimes.com",
    "independent.ie",
    "cnet.com",
    "techcrunch.com",
    "theverge.com",
    "engadget.com",
    "wired.com",
    "arstechnica.com",
    "vice.com",
    "vox.com",
    "buzzfeed.com",
    "buzzfeednews.com",
    "huffpost.com",
    "businessinsider.com",
    "insider.com",
    "forbes.com",
    "fortune.com",
    "time.com",
    "newsweek.com",
    "theatlantic.com",
    "newyorker.com",
    "vanityfair.com",
    "gq.com",
    "vogue.com",
    "glamour.com",
    "allure.com",
    "bonappetit.com",
    "epicurious.com",
    "architecturaldigest.com",
    "pitchfork.com",
    "rollingstone.com",
    "billboard.com",
    "variety.com",
    "hollywoodreporter.com",
    "deadline.com",
    "ign.com",
    "gamespot.com",
    "polygon.com",
    "kotaku.com",
    "pcgamer.com",
    "giantbomb.com",
    "gameinformer.com",
    "soundcloud.com",
    "on.soundcloud.com",
    "snd.sc",
    "bandcamp.com",
    "bandlab.com",
    "audiomack.com",
    "audius.co",
    "jamendo.com",
    "music.yandex.ru",
    "music.yandex.com",
    "zingmp3.vn",
    "mp3.zing.vn",
    "ximalaya.com",
    "mixcloud.com",
    "spotify.com",
    "open.spotify.com",
    "deezer.com",
    "tidal.com",
    "music.apple.com",
    "podcasts.apple.com",
    "music.amazon.com",
    "pandora.com",
    "iheart.com",
    "iheartradio.com",
    "tunein.com",
    "last.fm",
    "napster.com",
    "qobuz.com",
    "anghami.com",
    "boomplay.com",
    "jiosaavn.com",
    "saavn.com",
    "gaana.com",
    "wynk.in",
    "hungama.com",
    "music.163.com",
    "y.qq.com",
    "kugou.com",
    "kuwo.cn",
    "qingting.fm",
    "lizhi.fm",
    "melon.com",
    "genie.co.kr",
    "bugs.co.kr",
    "flo.com",
    "vibe.naver.com",
    "music.line.me",
    "awa.fm",
    "recochoku.jp",
    "mora.jp",
    "hearthis.at",
    "reverbnation.com",
    "beatport.com",
    "traxsource.com",
    "beatstars.com",
    "datpiff.com",
    "livemixtapes.com",
    "hypem.com",
    "8tracks.com",
    "nts.live",
    "dublab.com",
    "rinse.fm",
    "worldwidefm.net",
    "boilerroom.tv",
    "kexp.org",
    "kcrw.com",
    "wfmu.org",
    "radiofrance.fr",
    "franceinter.fr",
    "franceculture.fr",
    "fip.fr",
    "rfi.fr",
    "deutschlandfunk.de",
    "deutschlandradio.de",
    "radioeins.de",
    "fm4.orf.at",
    "cbcmusic.ca",
    "triplej.net.au",
    "radionz.co.nz",
    "archive.org",
    "freesound.org",
    "musopen.org",
    "ccmixter.org",
    "freemusicarchive.org",
    "incompetech.com",
    "epidemicsound.com",
    "artlist.io",
    "audiojungle.net",
    "pond5.com",
    "soundstripe.com",
    "musicbed.com",
    "podbean.com",
    "anchor.fm",
    "podcasters.spotify.com",
    "buzzsprout.com",
    "libsyn.com",
    "simplecast.com",
    "megaphone.fm",
    "omny.fm",
    "omnystudio.com",
    "acast.com",
    "spreaker.com",
    "podomatic.com",
    "audioboom.com",
    "blubrry.com",
    "captivate.fm",
    "transistor.fm",
    "redcircle.com",
    "podchaser.com",
    "castbox.fm",
    "pocketcasts.com",
    "overcast.fm",
    "castro.fm",
    "player.fm",
    "podcastaddict.com",
    "stitcher.com",
    "radiopublic.com",
    "goodpods.com",
    "pod.link",
    "podtail.com",
    "listennotes.com",
    "ivoox.com",
    "podimo.com",
    "audible.com",
    "storytel.com",
    "bookbeat.com",
    "librivox.org",
    "loyalbooks.com",
    "vocaroo.com",
    "clyp.it",
    "whyp.it",
    "yarn.co",
    "getyarn.io",
    "smule.com",
    "starmaker.co",
    "udemy.com",
    "coursera.org",
    "edx.org",
    "khanacademy.org",
    "skillshare.com",
    "masterclass.com",
    "lynda.com",
    "pluralsight.com",
    "laracasts.com",
    "egghead.io",
    "frontendmasters.com",
    "ocw.mit.edu",
    "packtpub.com",
    "subscription.packtpub.com",
    "lecturio.com",
    "lecturio.de",
    "academicearth.org",
    "ted.com",
    "tedxtalks.ted.com",
    "bigthink.com",
    "greatcourses.com",
    "thegreatcourseplus.com",
    "wondrium.com",
    "domestika.org",
    "craftsy.com",
    "creativelive.com",
    "teachable.com",
    "thinkific.com",
    "kajabi.com",
    "podia.com",
    "newline.co",
    "codecademy.com",
    "datacamp.com",
    "treehouse.com",
    "teamtreehouse.com",
    "codeschool.com",
    "scrimba.com",
    "educative.io",
    "oreilly.com",
    "learning.oreilly.com",
    "safaribooksonline.com",
    "infoq.com",
    "confreaks.tv",
    "videolectures.net",
    "yalecourses.yale.edu",
    "oyc.yale.edu",
    "online.stanford.edu",
    "see.stanford.edu",
    "cs50.harvard.edu",
    "open.edu",
    "futurelearn.com",
    "openlearning.com",
    "alison.com",
    "udacity.com",
    "brilliant.org",
    "nptel.ac.in",
    "swayam.gov.in",
    "unacademy.com",
    "byjus.com",
    "vedantu.com",
    "physicswallah.live",
    "xuetangx.com",
    "icourse163.org",
    "study.163.com",
    "ke.qq.com",
    "hujiang.com",
    "stepik.org",
    "openedu.ru",
    "postnauka.ru",
    "arzamas.academy",
    "skillbox.ru",
    "netology.ru",
    "geekbrains.ru",
    "btkakademi.gov.tr",
    "turkcellgelecegiyazanlar.com.tr",
    "kodlab.com",
    "patika.dev",
    "zenva.com",
    "gamedev.tv",
    "cgcookie.com",
    "cgma.school",
    "schoolism.com",
    "proko.com",
    "ctrlpaint.com",
    "mographmentor.com",
    "motiondesign.school",
    "school.motiondesign.school",
    "cloudacademy.com",
    "acloudguru.com",
    "linuxacademy.com",
    "kodekloud.com",
    "cbtnuggets.com",
    "itpro.tv",
    "ine.com",
    "cybrary.it",
    "tryhackme.com",
    "hackthebox.com",
    "academy.hackthebox.com",
    "media.ccc.de",
    "video.fosdem.org",
    "ieeetv.ieee.org",
    "jove.com",
    "osmosis.org",
    "medscape.com",
    "ninjanerd.org",
    "amboss.com",
    "kenhub.com",
    "panopto.com",
    "mediasite.com",
    "echo360.com",
    "echo360.org",
    "echo360.org.uk",
    "kaltura.org",
    "vidgrid.com",
    "yuja.com",
    "warpwire.com",
    "ilos.video",
    "filmarchives-online.eu",
    "europeanfilmgateway.eu",
    "bfi.org.uk",
    "player.bfi.org.uk",
    "britishpathe.com",
    "britishpathe.tv",
    "aparchive.com",
    "reutersconnect.com",
    "videvo.net",
    "mixkit.co",
    "coverr.co",
    "dareful.com",
    "images.nasa.gov",
    "nasa.tv",
    "plus.nasa.gov",
    "nfb.ca",
    "onf.ca",
    "mubi.com",
    "criterionchannel.com",
    "kanopy.com",
    "hoopladigital.com",
    "filmin.es",
    "filmin.pt",
    "festivalscope.com",
    "ovid.tv",
    "fandor.com",
    "tenk.fr",
    "universcine.com",
    "lacinetek.com",
    "cinematheque.fr",
    "imdb.com",
    "rottentomatoes.com",
    "trailers.apple.com",
    "filmweb.pl",
    "csfd.cz",
    "sensacine.com",
    "allocine.fr",
    "moviepilot.de",
    "filmstarts.de",
    "hdtrailers.net",
    "traileraddict.com",
    "movieclips.com",
    "iwm.org.uk",
    "film.iwm.org.uk",
    "ushmm.org",
    "sfi.se",
    "filmarkivet.se",
    "dfi.dk",
    "stumfilm.dk",
    "eyefilm.nl",
    "beeldengeluid.nl",
    "openbeelden.nl",
    "deutsche-kinemathek.de",
    "filmportal.de",
    "filmothek.bundesarchiv.de",
    "madelen.ina.fr",
    "ubu.com",
    "vdb.org",
    "lux.org.uk",
    "e-flux.com",
    "prelinger.com",
    "periscopefilm.com",
    "criticalpast.com",
    "footagefarm.com",
    "vidyard.com",
    "loom.com",
    "wistia.com",
    "wistia.net",
    "brightcove.com",
    "brightcove.net",
    "kaltura.com",
    "jwplayer.com",
    "jwplatform.com",
    "jwpsrv.com",
    "sproutvideo.com",
    "videopress.com",
    "video.wordpress.com",
    "vidcaster.com",
    "spotlightr.com",
    "vooplayer.com",
    "hippovideo.io",
    "dacast.com",
    "boxcast.tv",
    "castr.com",
    "castr.io",
    "api.video",
    "mux.com",
    "cloudflarestream.com",
    "videodelivery.net",
    "mediadelivery.net",
    "bunny.net",
    "vdocipher.com",
    "gumlet.com",
    "gumlet.io",
    "tpstreams.com",
    "glomex.com",
    "3qsdn.com",
    "piksel.com",
    "theplatform.com",
    "ooyala.com",
    "vzaar.com",
    "vidbeo.com",
    "uscreen.tv",
    "cnevids.com",
    "vimeocdn.com",
    "embedly.com",
    "flowplayer.com",
    "bitmovin.com",
    "livestream.com",
    "ustream.tv",
    "video.ibm.com",
    "restream.io",
    "streamyard.com",
    "vimeo.events",
    "on24.com",
    "zoom.us",
    "hopin.com",
    "bigmarker.com",
    "livestorm.co",
    "crowdcast.io",
    "streamtext.net",
    "twitcasting.tv",
    "whowatch.tv",
    "linelive.me",
    "pococha.com",
    "mirrativ.com",
    "spoon.me",
    "kakaotv.com",
    "afreeca.com",
    "egame.qq.com",
    "cc.163.com",
    "yy.com",
    "inke.cn",
    "momo.com",
    "ku6.com",
    "56.com",
    "tudou.com",
    "fun.tv",
    "hunantv.com",
    "cztv.com",
    "kankanews.com",
    "sztv.com.cn",
    "brtn.cn",
    "btime.com",
    "toutiao.com",
    "haokan.baidu.com",
    "miaopai.com",
    "meipai.com",
    "yizhibo.com",
    "pearvideo.com",
    "xinpianchang.com",
    "vmovier.com",
    "zhihu.com",
    "douban.com",
    "v.douyu.com",
    "weishi.qq.com",
    "kg.qq.com",
    "quanmin.baidu.com",
    "dailymotion.fr",
    "vimeopro.com",
    "tubi.tv",
    "wat.tv",
    "kinescope.io",
    "boosty.to",
    "patreon.com",
    "newgrounds.com",
    "deviantart.com",
    "artstation.com",
    "behance.net",
    "dribbble.com",
    "vsco.co",
    "flickr.com",
    "flic.kr",
    "smugmug.com",
};

// Player hosts whose media requests are refused without the embedding page as Referer.
constexpr std::string_view kRefererRequiredEmbedHosts[] = {
    "player.vimeo.com",
    "fast.wistia.net",
    "fast.wistia.com",
    "players.brightcove.net",
    "cdnapisec.kaltura.com",
    "cdn.jwplayer.com",
    "content.jwplatform.com",
    "player.cloudinary.com",
    "videos.sproutvideo.com",
    "play.vidyard.com",
    "embed.vhx.tv",
    "iframe.mediadelivery.net",
    "video.bunnycdn.com",
    "player.mux.com",
    "stream.mux.com",
    "iframe.videodelivery.net",
    "iframe.cloudflarestream.com",
    "geo.dailymotion.com",
    "player.twitch.tv",
    "embed.twitch.tv",
    "player.bilibili.com",
    "embed.ted.com",
    "player.pbs.org",
    "player.theplatform.com",
    "link.theplatform.com",
    "player.ooyala.com",
    "player.vdocipher.com",
    "play.gumlet.io",
    "player.glomex.com",
    "playout.3qsdn.com",
    "player.piksel.com",
    "player.castr.com",
    "embed.api.video",
    "player.dacast.com",
    "iframe.dacast.com",
    "player.odycdn.com",
    "player.kick.com",
    "embed.restream.io",
    "player.simplecast.com",
    "player.vzaar.com",
    "player.tpstreams.com",
    "player.spotlightr.com",
    "player.cnevids.com",
    "embed.wistia.com",
    "players.boxcast.com",
    "player.uscreen.io",
    "player.flowplayer.com",
    "player.bitmovin.com",
    "cdn.bitmovin.com",
    "player.ustream.tv",
    "player.streamable.com",
    "player.rumble.com",
    "jwpsrv.com",
    "videopress.com",
    "video.wordpress.com",
};

// Shared by the rewrite table and by the rule for unlisted front-ends, so both produce the same
// host. It is a bare host name; the scheme is given separately where the link is rebuilt.
constexpr std::string_view kYouTubeWWWHost = "www.youtube.com";

// The YouTube front-ends, in the order of the rewrite table.
constexpr std::array<std::string_view, 4> kYouTubeFrontEndHosts = {"yewtu.be", "piped.video", "invidious.nerdvpn.de",
                                                                   "inv.nadeko.net"};

// One whole-host replacement. The lookup is exact, so a subdomain needs an entry of its own, as
// "mobile.x.com" has.
struct HostRewrite {
    std::string_view from;
    std::string_view to;
};

constexpr std::array<HostRewrite, 26> kHostRewrites = {{
    {"yewtu.be", kYouTubeWWWHost},
    {"piped.video", kYouTubeWWWHost},
    {"invidious.nerdvpn.de", kYouTubeWWWHost},
    {"inv.nadeko.net", kYouTubeWWWHost},
    {"fxtwitter.com", "x.com"},
    {"vxtwitter.com", "x.com"},
    {"fixupx.com", "x.com"},
    {"fixvx.com", "x.com"},
    {"twittpr.com", "x.com"},
    {"nitter.net", "x.com"},
    {"mobile.twitter.com", "x.com"},
    {"mobile.x.com", "x.com"},
    {"ddinstagram.com", "www.instagram.com"},
    {"kkinstagram.com", "www.instagram.com"},
    {"instagramez.com", "www.instagram.com"},
    {"vxinstagram.com", "www.instagram.com"},
    {"instagr.am", "www.instagram.com"},
    {"fixthreads.net", "www.threads.net"},
    {"vxthreads.net", "www.threads.net"},
    {"tnktok.com", "www.tiktok.com"},
    {"vxtiktok.com", "www.tiktok.com"},
    {"rxddit.com", "www.reddit.com"},
    {"vxreddit.com", "www.reddit.com"},
    {"fxbsky.app", "bsky.app"},
    {"bskyx.app", "bsky.app"},
    {"bsyy.app", "bsky.app"},
}};

// The rewrite table as a hash map, so that checking a link does not walk the list. Keys and values
// are views of string literals, which live as long as the program; an entry made from a temporary
// string would dangle.
const std::unordered_map<std::string_view, std::string_view>& hostRewrites() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the map is only read after that.
    static const auto map = [] {
        std::unordered_map<std::string_view, std::string_view> m;
        m.reserve(kHostRewrites.size());
        // emplace keeps the first entry of a repeated source, so a later duplicate in the table
        // would have no effect.
        for (const auto& r : kHostRewrites) m.emplace(r.from, r.to);
        return m;
    }();
    return map;
}

// "invidious", "piped", and the first label of the first front-end host.
const std::array<std::string_view, 3>& frontEndFragments() {
    // The third fragment is cut from the first front-end host: "yewtu.be" has its dot at index 5,
    // which leaves "yewtu". The order of that array therefore matters here; another host put first
    // would change what is recognised.
    static const std::array<std::string_view, 3> fragments = {
        "invidious", "piped", kYouTubeFrontEndHosts[0].substr(0, kYouTubeFrontEndHosts[0].find('.'))};
    return fragments;
}

// A plain substring test that respects letter case, so callers pass text they have lower-cased. An
// empty part would be found in every text.
bool catalogContains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// True at the first part found, false for an empty list. The parts may stand anywhere in the text,
// unlike in startsWithAny.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (auto part : parts) {
        if (catalogContains(text, part)) return true;
    }
    return false;
}

// The fragment may stand anywhere in the host, so a label such as "my-piped" is enough. That is
// only a hint, which is why both callers go on to check the path before they act on it. The host
// must already be lower-case.
bool hostContainsFrontEndFragment(std::string_view host) {
    for (auto fragment : frontEndFragments()) {
        if (catalogContains(host, fragment)) return true;
    }
    return false;
}

// The first "v" item decides; later ones are not consulted.
bool hasElevenCharacterVideoItem(const std::vector<ParsedMediaURL::QueryItem>& items) {
    for (const auto& item : items) {
        if (item.name != "v") continue;
        // A "v" with no value gives false. Graphemes are counted rather than bytes, and which
        // characters they are is not looked at. With "v=abc" followed by a second "v" of eleven
        // characters the answer is false, since the loop ends at the first.
        return item.value && zanth::text::graphemeCount(*item.value) == 11;
    }
    return false;
}

// Unlike the "v" test, this one goes on past an unusable item: "list=&list=abc" gives true because
// of the second. Only presence is asked, not whether the value looks like a real list id.
bool hasNonEmptyListItem(const std::vector<ParsedMediaURL::QueryItem>& items) {
    for (const auto& item : items) {
        if (item.name == "list" && item.value && !item.value->empty()) return true;
    }
    return false;
}

// --- Playlist rules ----------------------------------------------------------------------------

struct PlaylistInputs {
    std::string host;  // lower-cased
    std::string p;     // path lower-cased, "/" trimmed at both ends
    // Lower-cased but not trimmed of slashes, unlike the path, and empty when the link has none.
    std::string fragment;
    // Split from the trimmed path, so lower-case too. Some rules need their exact number to tell a
    // series page from a page below it.
    std::vector<std::string> segments;
};

// Ties a path test to one or two domains and their subdomains. The test itself does not look at
// the host, so it may use short words such as "a/" that would mean nothing on other sites.
struct SiteRule {
    std::array<std::string_view, 2> domains;  // the second may be empty
    // A plain function pointer: the lambdas in the table convert to it because they capture
    // nothing. One with a capture would not compile.
    bool (*isPlaylist)(const PlaylistInputs&);
};

// Ties each word to the start of the text. Site rules use it where the same word deeper in a path
// must not count.
bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (auto prefix : prefixes) {
        if (text.starts_with(prefix)) return true;
    }
    return false;
}

// The tests see a path without outer slashes, which decides how their words are written. "album/"
// at the start needs something after it, since "/album/" arrives as "album". A word with a slash
// in front, such as "/album/", needs a segment before it: "artist/album/name" passes. Rules with a
// negated test separate a course or series from a single entry in it: "course/x" counts,
// "course/x/lecture/5" does not. The stated count must equal the number of rules, because a
// surplus element would hold a null function.
const std::array<SiteRule, 41> kSiteRules = {{
    {{"soundcloud.com", ""}, [](const PlaylistInputs& in) { return catalogContains(in.p, "sets/"); }},
    {{"vimeo.com", ""},
     [](const PlaylistInputs& in) {
         // Searched anywhere, so the words may follow other segments: both "showcase/12" and
         // "name/album/12" count.
         return containsAny(in.p, {"album/", "showcase/"});
     }},
    {{"dailymotion.com", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("playlist/"); }},
    {{"bandcamp.com", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("album/"); }},
    {{"bandlab.com", ""},
     [](const PlaylistInputs& in) {
         // The slash in front asks for an owner before the word, as in "name/albums/x".
         return containsAny(in.p, {"/collections/", "/albums/"});
     }},
    {{"audiomack.com", ""}, [](const PlaylistInputs& in) { return catalogContains(in.p, "/album/"); }},
    {{"audius.co", ""}, [](const PlaylistInputs& in) { return catalogContains(in.p, "/playlist/"); }},
    {{"jamendo.com", ""},
     [](const PlaylistInputs& in) {
         // Only the first segment decides here; "track/list/5" is not taken for a list.
         return startsWithAny(in.p, {"album/", "list/"});
     }},
    {{"music.yandex.ru", "music.yandex.com"},
     [](const PlaylistInputs& in) { return in.p.starts_with("album/") || catalogContains(in.p, "/playlists/"); }},
    {{"zingmp3.vn", "mp3.zing.vn"},
     [](const PlaylistInputs& in) {
         return startsWithAny(in.p, {"album/", "playlist/"});
     }},
    {{"ximalaya.com", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("album/"); }},
    {{"twitch.tv", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("collections/"); }},
    {{"tiktok.com", ""}, [](const PlaylistInputs& in) { return catalogContains(in.p, "/playlist/"); }},
    {{"rutube.ru", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("plst/"); }},
    {{"nicovideo.jp", ""}, [](const PlaylistInputs& in) { return catalogContains(in.p, "mylist/"); }},
    {{"bilibili.com", ""},
     [](const PlaylistInputs& in) { return catalogContains(in.p, "/lists/") || in.p.starts_with("medialist/"); }},
    {{"mixcloud.com", ""}, [](const PlaylistInputs& in) { return catalogContains(in.p, "/playlists/"); }},
    {{"ted.com", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("playlists/"); }},
    {{"curiositystream.com", ""},
     [](const PlaylistInputs& in) {
         return startsWithAny(in.p, {"series/", "collections/"});
     }},
    {{"udemy.com", ""},
     [](const PlaylistInputs& in) { return in.p.starts_with("course/") && !catalogContains(in.p, "/lecture/"); }},
    {{"laracasts.com", ""},
     [](const PlaylistInputs& in) { return in.p.starts_with("series/") && !catalogContains(in.p, "/episodes/"); }},
    {{"egghead.io", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("courses/"); }},
    {{"frontendmasters.com", ""},
     [](const PlaylistInputs& in) { return in.p.starts_with("courses/") && in.segments.size() == 2; }},
    {{"ocw.mit.edu", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("courses/"); }},
    {{"packtpub.com", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("video/"); }},
    {{"lecturio.com", "lecturio.de"},
     [](const PlaylistInputs& in) {
         // The course may be named in the path or in the fragment. The path has lost its leading
         // slash, so "course/abc" must match without one; the fragment keeps its own, so
         // "/course/abc" is looked for with it.
         return catalogContains(in.p, "course/") || catalogContains(in.fragment, "/course/");
     }},
    {{"academicearth.org", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("playlists/"); }},
    {{"jiosaavn.com", "saavn.com"},
     [](const PlaylistInputs& in) {
         return startsWithAny(in.p, {"album/", "featured/"});
     }},
    {{"imgur.com", ""},
     [](const PlaylistInputs& in) {
         // Has to be tied to the start: searched anywhere, "a/" would also be found in "media/x".
         return startsWithAny(in.p, {"a/", "gallery/"});
     }},
    {{"puhutv.com", ""}, [](const PlaylistInputs& in) { return in.p.ends_with("-detay"); }},
    {{"nrk.no", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("serie/"); }},
    {{"dr.dk", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("drtv/serie/"); }},
    {{"ardmediathek.de", ""},
     [](const PlaylistInputs& in) {
         return startsWithAny(in.p, {"sendung/", "sammlung/"});
     }},
    {{"arte.tv", ""}, [](const PlaylistInputs& in) { return catalogContains(in.p, "/rc-"); }},
    {{"cbc.ca", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("player/shows/"); }},
    {{"abc.net.au", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("show/"); }},
    {{"rtve.es", ""},
     [](const PlaylistInputs& in) { return in.p.starts_with("play/videos/") && in.segments.size() == 3; }},
    {{"ceskatelevize.cz", ""},
     [](const PlaylistInputs& in) { return in.p.starts_with("porady/") && in.segments.size() == 2; }},
    {{"pbs.org", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("show/") && in.segments.size() == 2; }},
    {{"ina.fr", ""}, [](const PlaylistInputs& in) { return in.p.starts_with("playlist/"); }},
    {{"podchaser.com", ""},
     [](const PlaylistInputs& in) { return in.p.starts_with("podcasts/") && !catalogContains(in.p, "/episodes/"); }},
}};

// Removes every slash at both ends and leaves inner ones alone: "//a/b/" becomes "a/b", and "/"
// becomes the empty text.
std::string trimSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    // An owned copy, because the caller passes a temporary string; a view of it would dangle as
    // soon as the statement ends.
    return std::string(text);
}

// --- Self-hosted platform path shapes -----------------------------------------------------------

struct PatternDeleter {
    // Compiled patterns come from the C library and have to go back to it. unique_ptr calls this
    // only for a pointer that is not null.
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using CompiledPattern = std::unique_ptr<pcre2_code, PatternDeleter>;

// Path shapes that point to a media platform whatever its host is. They are compiled once and then
// shared by all threads, which PCRE2 allows because matching does not change a compiled pattern.
const std::vector<CompiledPattern>& signaturePatterns() {
    static const auto patterns = [] {
        struct Source {
            std::string_view pattern;
            // Set per pattern, because the path is matched in its original letter case. With
            // false, a "/P/" in place of "/p/" does not match.
            bool ignoreCase;
        };
        // The first shape may occur anywhere in a path; the other five are anchored at both ends
        // and allow one closing slash. The digit and length bounds keep ordinary pages out:
        // "/@ann/123456789012" has twelve digits and fits the third shape, while the same path
        // with eleven digits does not. The patterns begin with a slash, so they need the path
        // untrimmed.
        constexpr std::array<Source, 6> sources = {{
            {R"(/p/\d+/sp/\d+/embediframejs)", true},
            {R"(^/(?:w/[A-Za-z0-9]{10,32}|videos/(?:watch|embed)/(?:[0-9a-f-]{16,40}|[A-Za-z0-9_-]{10,32}))/?$)", true},
            {R"(^/@[A-Za-z0-9_.-]{1,40}/\d{12,25}/?$)", false},
            {R"(^/p/[A-Za-z0-9_.-]{1,40}/\d{12,25}/?$)", false},
            {R"(^/notes/[a-z0-9]{10,20}/?$)", true},
            {R"(^/notice/[A-Za-z0-9_-]{14,32}/?$)", false},
        }};
        std::vector<CompiledPattern> compiled;
        for (const auto& source : sources) {
            // pcre2_compile requires a place for the error code and for the offset, although
            // neither is read here.
            int error = 0;
            PCRE2_SIZE offset = 0;
            // The length is passed explicitly, as a string_view does not promise a closing zero.
            // No UTF option is set, so pattern and path are compared byte by byte and a path with
            // odd bytes is not refused as invalid UTF-8.
            pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.pattern.data()), source.pattern.size(),
                                             source.ignoreCase ? PCRE2_CASELESS : 0, &error, &offset, nullptr);
            // The patterns are fixed; one that fails to compile simply never matches. Each link of a
            // long list is tried against them all: compiled to machine code where the library can.
            if (code == nullptr) continue;
            // The result may be ignored: without compiled machine code, pcre2_match falls back to
            // its interpreter and gives the same answer, only more slowly.
            pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
            // From here the unique_ptr in the vector owns the pattern.
            compiled.emplace_back(code);
        }
        return compiled;
    }();
    return patterns;
}

// Tells whether the pattern occurs in the subject. Anchoring is left to the pattern itself, since
// the search may start at any position.
bool searchMatches(const pcre2_code* code, std::string_view subject) {
    // Only whether it matches is asked: one pair of offsets is room enough, kept for the thread.
    struct MatchDataDeleter {
        void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
    };
    // Match data is written during a match, so threads must not share it, unlike the patterns.
    // Each thread creates its own on its first call and frees it when the thread ends, which
    // spares an allocation for each link and pattern.
    thread_local const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create(1, nullptr));
    // If creating it failed, later searches on this thread also answer false, as the initialiser
    // does not run again.
    if (data == nullptr) return false;
    // Zero counts as a match: PCRE2 returns it when there were more groups than room for offsets.
    // Negative values mean no match or an error, and both become false.
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data.get(), nullptr) >=
           0;
}

}  // namespace

// Joins the two host tables, first the sites in their fixed order, then the embed hosts not yet
// present. The views point to string literals and stay valid for the whole run.
const std::vector<std::string_view>& MediaPlatformCatalog::mediaSiteHosts() {
    static const std::vector<std::string_view> hosts = [] {
        std::vector<std::string_view> list(std::begin(kMediaSiteHosts), std::end(kMediaSiteHosts));
        for (auto host : kRefererRequiredEmbedHosts) {
            // Some embed hosts, such as "jwpsrv.com", are in both tables and keep their earlier
            // place. The linear search is paid once, while the list is built.
            if (std::find(list.begin(), list.end(), host) == list.end()) list.push_back(host);
        }
        return list;
    }();
    return hosts;
}

// The joined list as a set for containsHost. Its first use also builds the list, so mediaSiteHosts
// must not call back into this method: a static that needs itself while being initialised is
// undefined behaviour.
const MediaPlatformCatalog::HostSet& MediaPlatformCatalog::mediaSiteHostSet() {
    static const HostSet set = [] {
        HostSet s;
        s.reserve(mediaSiteHosts().size());
        for (auto host : mediaSiteHosts()) s.emplace(host);
        return s;
    }();
    return set;
}

// The embed hosts alone. Every one of them is in the larger set too, so code that treats them
// differently has to ask this set first.
const MediaPlatformCatalog::HostSet& MediaPlatformCatalog::refererRequiredEmbedHostSet() {
    static const HostSet set = [] {
        HostSet s;
        s.reserve(std::size(kRefererRequiredEmbedHosts));
        for (auto host : kRefererRequiredEmbedHosts) s.emplace(host);
        return s;
    }();
    return set;
}

// True for the domain itself and for its subdomains. Both arguments are compared as given, so they
// must already share one letter case.
bool MediaPlatformCatalog::hostMatches(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// Gives the answer hostMatches would give over the whole table, but with one lookup per label
// instead of one comparison per entry. The host must be lower-case, as nothing is folded here.
bool MediaPlatformCatalog::containsHost(std::string_view host, const HostSet& set) {
    std::string_view rest = host;
    while (!rest.empty()) {
        // The longest form is tried first, then one label less each time: "clips.medal.tv" misses
        // and "medal.tv" hits.
        if (set.find(rest) != set.end()) return true;
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos) return false;
        // Drops the first label with its dot. The remainder gets shorter each round, so the loop
        // ends.
        rest.remove_prefix(dot + 1);
    }
    // Reached for an empty host or one that ends in a dot, where nothing is left after the last
    // cut.
    return false;
}

// Expects a bare host, not a link, in any letter case. Subdomains count, so "M.YouTube.com" is
// known through "youtube.com".
bool MediaPlatformCatalog::isKnownMediaSiteHost(std::string_view host) {
    return containsHost(zanth::text::lowercased(host), mediaSiteHostSet());
}

// True only for a link on a listed site that is neither a stream manifest nor on a player host
// needing a Referer. The exclusions come first because such links can sit on listed sites as well.
bool MediaPlatformCatalog::usesManagedExtractorHeaders(std::string_view url) {
    // Decided by the link's shape before its host is looked at, so a manifest on a listed site
    // still gives false.
    if (isHLSURL(url) || SmartFolderRouter::isDASHURL(url)) return false;
    const auto parsed = ParsedMediaURL::parse(url);
    if (!parsed) return false;
    const auto host = parsed->host();
    if (!host) return false;
    const auto lowerHost = zanth::text::lowercased(*host);
    // Must precede the general lookup: "player.vimeo.com" is itself in the larger set, and its
    // parent "vimeo.com" is too, so the last line would answer true for it.
    if (containsHost(lowerHost, refererRequiredEmbedHostSet())) return false;
    return containsHost(lowerHost, mediaSiteHostSet());
}

// Leads mirror and front-end links to the site they stand for. Listed hosts are replaced whatever
// the path is; hosts that merely resemble a front-end are replaced only when path and query fit a
// video or a playlist. Other links come back exactly as given, including those that do not parse
// or have no host.
std::string MediaPlatformCatalog::normalizedMediaURL(std::string_view url) {
    const auto parsed = ParsedMediaURL::parse(url);
    if (!parsed) return std::string(url);
    const auto host = parsed->host();
    if (!host) return std::string(url);

    // "www." is dropped for the lookup only; an untouched link keeps it.
    std::string key = zanth::text::lowercased(*host);
    if (key.starts_with("www.")) key.erase(0, 4);

    const auto& rewrites = hostRewrites();
    if (auto it = rewrites.find(key); it != rewrites.end()) {
        // If the link cannot be rebuilt with the new host, the given text is returned, so the
        // caller gets a link in either case.
        return parsed->withSchemeAndHost("https", std::string(it->second)).value_or(std::string(url));
    }

    // Covers front-ends under hosts the table does not list. The name alone proves little, so the
    // tests below also ask for the query such a page carries.
    if (hostContainsFrontEndFragment(key)) {
        const auto path = zanth::text::lowercased(parsed->path());
        const auto items = parsed->queryItems();
        // The path must be exactly one of the two, in any letter case. "/watch" needs a first "v"
        // of eleven characters, and "/playlist" a "list" that is not empty; "/watch?v=abc" leaves
        // the link alone.
        const bool qualifies = (path == "/watch" && hasElevenCharacterVideoItem(items)) ||
                               (path == "/playlist" && hasNonEmptyListItem(items));
        if (qualifies) {
            return parsed->withSchemeAndHost("https", std::string(kYouTubeWWWHost)).value_or(std::string(url));
        }
    }
    return std::string(url);
}

// Judges by the link's text alone whether it leads to several items. The YouTube rules come first,
// then the rules by site, then shapes that count on whatever host they appear. A miss in one group
// moves on to the next, so false means that none of the three accepted the link.
bool MediaPlatformCatalog::looksLikePlaylistURL(std::string_view url) {
    const auto parsed = ParsedMediaURL::parse(url);
    if (!parsed) return false;
    const auto host = parsed->host();
    if (!host) return false;

    PlaylistInputs in;
    in.host = zanth::text::lowercased(*host);
    // Lower-cased and trimmed once here, so the rules need no variants: "/Playlist/" and
    // "/playlist" both arrive as "playlist".
    in.p = trimSlashes(zanth::text::lowercased(parsed->path()));
    in.fragment = zanth::text::lowercased(parsed->fragment().value_or(""));
    // Has to follow the line that fills the path, since the segments are cut from it.
    in.segments = ParsedMediaURL::pathSegments(in.p);

    bool youTubeFamily = SmartFolderRouter::isYouTubeURL(url);
    // The link has not been rewritten at this point, so the front-ends are recognised by their own
    // hosts, subdomains included.
    for (auto frontEnd : kYouTubeFrontEndHosts) youTubeFamily = youTubeFamily || hostMatches(in.host, frontEnd);
    if (youTubeFamily) {
        // The bare word or the word as first segment; "playlists" alone does not pass this test.
        if (in.p == "playlist" || in.p.starts_with("playlist/")) return true;
        if (SmartFolderRouter::extractPlaylistID(url)) return true;
        // Recognises a channel's tabs by the last segment: "@name/videos" counts. The minimum of
        // two keeps out a lone "shorts", and "shorts/abc-12", a single video, fails because its
        // last segment is the id.
        if (in.segments.size() >= 2) {
            const auto& last = in.segments.back();
            if (last == "videos" || last == "playlists" || last == "shorts") return true;
        }
    }

    for (const auto& rule : kSiteRules) {
        // An empty second domain must be skipped: every text ends with the empty text, so
        // hostMatches would accept a host that closes with a dot.
        const bool hostMatchesRule = hostMatches(in.host, rule.domains[0]) ||
                                     (!rule.domains[1].empty() && hostMatches(in.host, rule.domains[1]));
        // A matching host whose test fails does not end the loop, so a later rule for the same
        // domain would still get its turn.
        if (hostMatchesRule && rule.isPlaylist(in)) return true;
    }

    // These shapes are not tied to a host: feeds, and list paths that can sit on a self-hosted
    // server. The last two are tied to the start of the path and so are written without a leading
    // slash.
    return in.p.ends_with(".rss") || catalogContains(in.p, "/feed/podcast") || in.p.starts_with("w/p/") ||
           in.p.starts_with("videos/watch/playlist/");
}

// Looks for media pages on hosts the tables need not know, going by the shape of the path. A host
// resembling a front-end is checked first, then fixed path parts, then the patterns. A link that
// does not parse or has no host gives false.
bool MediaPlatformCatalog::matchesCustomDomainMediaSignature(std::string_view url) {
    const auto parsed = ParsedMediaURL::parse(url);
    if (!parsed) return false;
    const auto host = parsed->host();
    if (!host) return false;
    const auto lowerHost = zanth::text::lowercased(*host);
    const auto path = parsed->path();
    const auto lowerPath = zanth::text::lowercased(path);

    if (hostContainsFrontEndFragment(lowerHost)) {
        if (lowerPath == "/watch" && hasElevenCharacterVideoItem(parsed->queryItems())) return true;
        // Looser than the rewrite in normalizedMediaURL: here the playlist path is enough, with or
        // without a "list" item, and further segments may follow.
        if (lowerPath == "/playlist" || lowerPath.starts_with("/playlist/")) return true;
    }

    // Looked for anywhere in the lower-cased path, so an installation below a prefix is found as
    // well. The parts must be written in lower case to match.
    if (containsAny(lowerPath, {"/panopto/pages/viewer.aspx", "/panopto/pages/embed.aspx", "/mediasite/play/",
                                "/paella/ui/watch.html", "/videopress/embed/", "/pl/teach/control/lesson/view"}))
        return true;

    for (const auto& pattern : signaturePatterns()) {
        // Gets the path in its original case, because three of the six patterns tell upper from
        // lower case; the lower-cased copy would change their answer.
        if (searchMatches(pattern.get(), path)) return true;
    }
    return false;
}

// Recognises a playlist manifest by the link's text, without a request. Path and query are looked
// at, in any letter case; host and fragment are not.
bool MediaPlatformCatalog::isHLSURL(std::string_view url) {
    const auto parsed = ParsedMediaURL::parse(url);
    if (!parsed) return false;
    const auto path = zanth::text::lowercased(parsed->path());
    // ".m3u8" counts anywhere, so "/live.m3u8/part" passes, while the shorter ".m3u" counts only
    // at the end. Some addresses carry the format as a part of the path, which the last test
    // covers.
    if (path.ends_with(".m3u8") || path.ends_with(".m3u") || path.find(".m3u8") != std::string::npos ||
        path.find("format=m3u8") != std::string::npos)
        return true;
    // A missing query becomes the empty text, in which none of the three marks is found. They are
    // substrings rather than parsed items, so their position among the other parameters does not
    // matter.
    const auto query = zanth::text::lowercased(parsed->query().value_or(""));
    return query.find(".m3u8") != std::string::npos || query.find("format=m3u8") != std::string::npos ||
           query.find("type=hls") != std::string::npos;
}

namespace {

// 6 to 20 characters, each a letter, a number, "_" or "-". The caller trims.
bool isValidVideoID(std::string_view id) {
    const auto count = zanth::text::graphemeCount(id);
    // Both ends are included: "abc-12" with six characters passes and "abc12" with five does not.
    // The empty text ends here too.
    if (count < 6 || count > 20) return false;
    for (std::size_t i = 0; i < id.size();) {
        // Moves the index past the character it reads, which is why the loop header has no step of
        // its own. Text that cannot be decoded makes the id invalid.
        auto c = zanth::text::nextCodePoint(id, i);
        if (!c) return false;
        if (*c != U'_' && *c != U'-' && !zanth::text::isLetterOrNumber(*c)) return false;
    }
    return true;
}

// The trimmed candidate when it is a valid id. Trimmed so that a stray line break or blank taken
// from a decoded link never ends up inside a thumbnail address.
std::optional<std::string> validID(std::string_view candidate) {
    auto trimmed = zanth::text::trimWhitespaceAndNewlines(candidate);
    // Checked after trimming, so blanks around an id do not count towards the limit of twenty.
    if (!isValidVideoID(trimmed)) return std::nullopt;
    return trimmed;
}

}  // namespace

// Finds the video id in a link to YouTube or one of its front-ends. It tries the short host's
// first segment, then the "v" item, then path forms such as "shorts/abc-12"; the first valid id
// wins, and an invalid candidate lets the next form have its turn. The id keeps its letter case,
// because the path and query are not lower-cased.
std::optional<std::string> MediaPlatformCatalog::extractYouTubeVideoID(std::string_view link) {
    if (!ParsedMediaURL::parse(link)) return std::nullopt;
    // Comes before the site test, so that a front-end link such as one on "yewtu.be" is judged
    // under the host it is rewritten to.
    const auto normalizedText = normalizedMediaURL(link);
    const auto normalized = ParsedMediaURL::parse(normalizedText);
    if (!normalized || !SmartFolderRouter::isYouTubeURL(normalizedText)) return std::nullopt;
    const auto host = zanth::text::lowercased(normalized->host().value_or(""));

    const auto segments = ParsedMediaURL::pathSegments(normalized->path());
    // Compares the exact host: only there is the first segment itself the id. On the main site it
    // is a word such as "watch", which has five letters, or "shorts", whose six would pass as an
    // id.
    if (host == "youtu.be" && !segments.empty()) {
        if (auto id = validID(segments.front())) return id;
    }
    for (const auto& item : normalized->queryItems()) {
        if (item.name != "v") continue;
        if (item.value) {
            if (auto id = validID(*item.value)) return id;
        }
        // Only the first "v" is considered, whether its value was valid or not. The path forms
        // below are still tried after it.
        break;
    }
    if (segments.size() >= 2) {
        // Only the word is lower-cased for the comparison; the id in the next segment is taken as
        // it stands.
        const auto first = zanth::text::lowercased(segments[0]);
        if (first == "shorts" || first == "embed" || first == "live" || first == "v") {
            if (auto id = validID(segments[1])) return id;
        }
    }
    return std::nullopt;
}

}  // namespace fetchwell
