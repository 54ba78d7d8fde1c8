"""Writes the texts that the letters benchmark converts: English prose from
the machine's licence texts, Russian prose (Debian's fortunes-ru), the two
by paragraphs in turn, and words heavy with emoji,
Indic conjuncts, Thai, Hangul and combining marks, each of about SIZE bytes,
and runs of one-letter words.
Usage: letter_texts.py FOLDER SIZE"""
import pathlib
import random
import sys

RUSSIAN = """Однажды весной, в час небывало жаркого заката, в Москве, на Патриарших прудах, появились два
гражданина. Первый из них, одетый в летнюю серенькую пару, был маленького роста, упитан, лыс, свою приличную
шляпу пирожком нёс в руке, а на хорошо выбритом лице его помещались сверхъестественных размеров очки в чёрной
роговой оправе. Второй, плечистый, рыжеватый, вихрастый молодой человек в заломленной на затылок клетчатой
кепке, был в ковбойке, жёваных белых брюках и в чёрных тапочках. Всё смешалось в доме; жена узнала, что муж
был в связи с бывшею в их доме француженкою-гувернанткой, и объявила мужу, что не может жить с ним в одном
доме. Положение это продолжалось уже третий день и мучительно чувствовалось и самими супругами, и всеми членами
семьи, и домочадцами. Библиотека открыта ежедневно с девяти утра до восьми вечера, кроме воскресенья; читатели
могут заказать книги заранее по телефону или через электронный каталог. Погода в ближайшие дни останется
переменчивой: днём ожидается до двадцати градусов тепла, ночью возможны кратковременные дожди и туман."""

HEAVY_WORDS = [
    "नमस्ते", "क्षत्रिय", "हिन्दी", "स्वतन्त्रता", "ক্ষমা", "தமிழ்", "ภาษาไทย", "สวัสดีครับ", "한국어", "한글",
    "\u1112\u1161\u11ab\u1100\u1173\u11af", "e\u0301\u0323te\u0301", "и\u0306ога", "Za\u0308\u0301lgo", "👨‍👩‍👧‍👦",
    "👍🏽👍🏿", "🇷🇺🇫🇷🇯🇵", "1️⃣2️⃣", "🏴󠁧󠁢󠁳󠁣󠁴󠁿", "❤️‍🔥", "🧑🏾‍💻", "مرحبا", "שָׁלוֹם",
]


def sized(text, size):
    data = text.encode()
    return (data * (size // len(data) + 1))[:size]


# Real Russian prose: the texts of Debian's fortunes-ru, in UTF-8, about
# 3.5 MB (letters.sh installs the package where it can).
FORTUNES = pathlib.Path("/usr/share/games/fortunes/ru")


def fortunes():
    if not FORTUNES.is_dir():
        return None
    return b"".join(path.read_bytes() for path in sorted(FORTUNES.iterdir())
                    if path.is_file() and not path.is_symlink() and path.suffix != ".dat")


def repeated(data, size):
    return (data * (size // len(data) + 1))[:size]


def main():
    folder, size = pathlib.Path(sys.argv[1]), int(sys.argv[2])
    folder.mkdir(parents=True, exist_ok=True)
    licences = b"".join(path.read_bytes() for path in sorted(pathlib.Path("/usr/share/common-licenses").iterdir())
                        if path.is_file())
    (folder / "english.txt").write_bytes(repeated(licences, size))
    generator = random.Random(17)
    real_russian = fortunes()
    if real_russian is None:
        # Without the package, ten sentences over and over, which the branch
        # predictor learns: letters come out faster than on real prose.
        print("letter_texts.py: no fortunes-ru, so Russian prose of ten repeated sentences", file=sys.stderr)
        sentences = [s.strip() + "." for s in RUSSIAN.replace("\n", " ").split(".") if s.strip()]
        real_russian = " ".join(generator.choice(sentences) for _ in range(2000)).encode()
    (folder / "russian.txt").write_bytes(repeated(real_russian, size))
    # English and Russian paragraphs by turns.
    english_paragraphs = [p for p in licences.split(b"\n\n") if p.strip()]
    russian_paragraphs = [p for p in real_russian.split(b"\n%\n") if p.strip()]
    mixed = b"\n\n".join(paragraph for pair in zip(english_paragraphs * (len(russian_paragraphs) //
                                                                      len(english_paragraphs) + 1),
                                                   russian_paragraphs) for paragraph in pair)
    (folder / "mixed.txt").write_bytes(repeated(mixed, size))
    heavy = " ".join(generator.choice(HEAVY_WORDS) for _ in range(20000))
    (folder / "heavy.txt").write_bytes(sized(heavy, size))
    # One-letter words in runs shorter than the word kernel takes: of ASCII
    # between Cyrillic words, and of Cyrillic between ASCII ones, as many
    # words in each.
    words = size // 2
    (folder / "ascii-runs.txt").write_bytes((("a " * 60 + "д ") * (words // 61 + 1)).encode())
    (folder / "cyrillic-runs.txt").write_bytes((("д " * 60 + "a ") * (words // 61 + 1)).encode())


main()
