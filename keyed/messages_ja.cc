// The Japanese messages, in the order of MessageId, and the Shift_JIS code
// of every character they use: where the user's text is Shift_JIS, they are
// written in it.
#include <cstdint>
#include <iterator>

#include "message_catalogue.h"

const CatalogueEntry kMessagesJapanese[kMessageCount] = {
    // The system's own text (strerror) on its own.
    {MessageId::kSystemError, "%s"},
    {MessageId::kWriteError, "書き込みエラー: %s"},
    {MessageId::kInputError, "%s: %s"},
    {MessageId::kInputIsOutput, "%s: 入力ファイルが出力ファイルと同じです"},
    {MessageId::kShortLine,
     "%s:%llu: キー項目 %d (開始位置 %d、長さ %d) が行の終わりより後から始ま"
     "ります (行は %llu バイト)"},
    {MessageId::kShortLineOneByte,
     "%s:%llu: キー項目 %d (開始位置 %d、長さ %d) が行の終わりより後から始ま"
     "ります (行は 1 バイト)"},
    {MessageId::kNotInOrder,
     "%s:%llu: キーの順に並んでいません: %s が %s の後にあります"},
    {MessageId::kDuplicateKey, "%s:%llu: キーが重複しています: %s"},
    {MessageId::kKeysFirstDiffer,
     "キー項目 %d の中で、キーは %llu 番目のバイトから異なります: %s が %s "
     "の後にあります"},
    {MessageId::kSortSuggestion, "このファイルをこの順に並べ替えるには: %s"},
    {MessageId::kSortIntoFileSuggestion,
     "この入力をこの順に並べ替えてファイルに書くには: %s"},
    {MessageId::kSortOptionSuggestion,
     "この入力を読みながら並べ替えるには: --sort を付けて実行し直します"},
    {MessageId::kUniqueKeys,
     "sidecmp ではキーの重複は許されません。sidepick ではキーの重複が許されま"
     "す"},
    {MessageId::kHelpOnStdout,
     "ヘルプは標準出力に書き出しました。読むには: %s --help"},
    {MessageId::kNumberReadAs, "%s %s を %d として読みました"},
    {MessageId::kFieldNumberReadAs,
     "%s (キー項目 %d) %s を %d として読みました"},
    {MessageId::kBytesAfterEndByte,
     "%s:%llu: 警告: 入力はバイト 0x1A で終わります。その後の %lld バイトは"
     "読んでいません"},
    {MessageId::kOneByteAfterEndByte,
     "%s:%llu: 警告: 入力はバイト 0x1A で終わります。その後の 1 バイトは読"
     "んでいません"},
    {MessageId::kUncountedBytesAfterEndByte,
     "%s:%llu: 警告: 入力はバイト 0x1A で終わります。その後のバイトは読んでい"
     "ません"},
    {MessageId::kLineTooLong, "%s:%llu: 行が 2 GiB より長くなっています"},
    {MessageId::kEndByteBeforeEnd,
     "%s:%llu: ファイルの終わりより前にバイト 0x1A "
     "があります。その後のバイトが失われるため並べ替えません"},
    {MessageId::kInputCutShort,
     "%s: 並べ替え中にファイルが終わりより前で読めなくなりました"},
    {MessageId::kUnknownOption, "不明なオプションです: %s"},
    {MessageId::kOptionNeedsValue, "オプション -%c には値が必要です"},
    {MessageId::kNotASize,
     "-S %s: 大きさではありません (バイト数、または K、M、G を付けた数)"},
    {MessageId::kLongOptionNeedsValue, "オプション --%s には値が必要です"},
    {MessageId::kOptionTakesNoValue, "オプション --%s には値を付けません"},
    {MessageId::kNotAByteRange,
     "%s %s: バイトの範囲ではありません (START,LENGTH: 0 から数えた開始位置"
     "と、バイト数)"},
    {MessageId::kNotALineCount,
     "%s %s: 行数ではありません (N、または左と右のファイルの L,R)"},
    {MessageId::kTooFewLines,
     "%s: 行は %llu 行で、ヘッダー %llu 行とトレーラー %llu 行の合計より少な"
     "くなっています"},
    {MessageId::kNotALineCountOfOne, "%s %s: 行数ではありません"},
    {MessageId::kCheckTakesNoOutput,
     "-c (--check) は何も書き出しません: %s は output_file にできません"},
    {MessageId::kRunReadBackWrong,
     "%s: ここの一時ファイルが書いたとおりに読めませんでした (キーのない行があ"
     "ります)"},
    {MessageId::kProgressReading, "読み込み中: %.0f / %.0f MiB、ラン %llu 個"},
    {MessageId::kProgressWriting, "書き込み中: %.0f / %.0f MiB"},
    {MessageId::kProgressMerging, "ラン %llu 個をマージ中: %.0f / %.0f MiB"},
    {MessageId::kProgressChecking, "検査中: %.0f / %.0f MiB"},
    {MessageId::kSortNoMemory, "%s: -S でメモリ量を %s より小さくしてください"},
    {MessageId::kSortLineTooLong,
     "%s: %llu 行目は %s より長く、並べ替えには少なくともその大きさの"
     "メモリが要ります。プロセスのメモリの上限でそれを許してください"},
    {MessageId::kInPlaceUnsafe,
     "%s: その場では並べ替えません: 新しいファイルで置き換えられず、中に書き"
     "込むと行を失うおそれがあります。別のファイルに並べ替えてから、それを上"
     "書きコピーしてください"},
    {MessageId::kInPlaceNameLeft,
     "%s: 警告: 並べ替えたファイルはこの名前だけです。入力の別名 %s は元の行"
     "のままです"},
    {MessageId::kInPlaceNamesLeft,
     "%s: 警告: 並べ替えたファイルはこの名前だけです。入力の別名 %llu 個は元"
     "の行のままです"},
    {MessageId::kModeSelectsNothingCompare,
     "mode %d では何も出力しません: mode は 0 から 3 "
     "で、指定しなければすべてです"},
    {MessageId::kModeSelectsNothingSelect,
     "mode %d では何も出力しません: mode は 1 と 2 です"},
    {MessageId::kModeLeftOnly, "mode 0 は左のみに存在する行を出力します"},
    {MessageId::kModeRightOnly, "mode 1 は右のみに存在する行を出力します"},
    {MessageId::kModeSame, "mode 2 は差異のない行を出力します"},
    {MessageId::kModeDiffer, "mode 3 は差異のある行を出力します"},
    {MessageId::kModeNotInLeft,
     "mode 1 は右のみに存在するキーの行を出力します"},
    {MessageId::kModeInLeft,
     "mode 2 は左にキーの等しい行が存在する右の行を出力します"},
    {MessageId::kOptionAfterOperands,
     "オプションはオペランドより前に指定します: %s"},
    {MessageId::kRightKeyAsPairs,
     "input_file_r のキーはキー項目ごとに key_start_r を 1 つずつ指定します "
     "(組ではありません)。長さは左のキーと同じです"},
    {MessageId::kModeMissing,
     "mode がありません: sidepick では input_file_r の後に最後に指定します (1 "
     "か 2)"},
    {MessageId::kPickOperandsOutOfShape,
     "input_file_l の前に数が %d 個、input_file_r の前に %d 個あります: "
     "sidepick ではキー項目ごとに key_start_l と key_length "
     "を指定し、その後にキー項目ごとに key_start_r を 1 つずつ指定します"},
    {MessageId::kCompareOperandsOutOfShape,
     "input_file_l の前に数が %d 個あります: sidecmp ではキー項目ごとに "
     "key_start と key_length を指定します"},
    // The usage line of the help, as it is.
    {MessageId::kUsageLine, "%s"},
    // PATH:LINE, then the option's count.
    {MessageId::kMayBeHeader,
     "%s:%llu はヘッダーのレコードかもしれません: --header=%llu で除けます"},
    {MessageId::kMayBeTrailer,
     "%s:%llu はトレーラーのレコードかもしれません: --trailer=%llu で除けます"},
    // The shift, then the key's operands shifted.
    {MessageId::kPositionsFromZero,
     "キーの位置は 0 から数えます: 各開始位置を %d 小さくすると、キーは %s "
     "です"},
    // sidesort: PATH:LINE, the sizes, then the option's count.
    {MessageId::kSortMayBeHeader,
     "%s:%llu はヘッダーのレコードかもしれません: --header=%llu "
     "でその位置に残せます"},
    {MessageId::kSortMayBeTrailer,
     "%s:%llu はトレーラーのレコードかもしれません: --trailer=%llu "
     "でその位置に残せます"},
    {MessageId::kFirstLineUnlike,
     "%s:%llu は %llu バイトで、その後の行は %llu バイトです: "
     "ヘッダーのレコードなら --header=%llu でその位置に残せます"},
    {MessageId::kLastLineUnlike,
     "%s:%llu は %llu バイトで、その前の行は %llu バイトです: "
     "トレーラーのレコードなら --trailer=%llu でその位置に残せます"},
    // The words of the common system errors, in place of the system's.
    {MessageId::kErrorNoEntry, "そのようなファイルやディレクトリはありません"},
    {MessageId::kErrorAccess, "許可がありません"},
    {MessageId::kErrorIsDirectory, "ディレクトリです"},
    {MessageId::kErrorNotDirectory, "ディレクトリではありません"},
    {MessageId::kErrorNoMemory, "メモリを確保できません"},
    {MessageId::kErrorNoSpace, "デバイスに空き領域がありません"},
    {MessageId::kErrorIo, "入出力エラーです"},
    {MessageId::kErrorFileTooLarge, "ファイルが大きすぎます"},
    {MessageId::kErrorBrokenPipe, "パイプが切断されました"},
    {MessageId::kErrorReadOnly, "読み込み専用のファイルシステムです"},
    {MessageId::kErrorTooManyFiles, "開いているファイルが多すぎます"},
    {MessageId::kOneFileForTwoClasses,
     "%s: 1つのファイルが %s と %s の2つに指定されています"},
    {MessageId::kClassFileIsStdout, "%s: %s のファイルは標準出力と同じです"},
    {MessageId::kClassFileIsStderr,
     "%s: %s のファイルは標準エラー出力と同じです"},
};

namespace {

// Sorted by code point; a test checks each against the system's converter
// and that every message converts.
const struct {
  uint16_t code_point, shift_jis;
} kShiftJis[] = {
    {0x3001, 0x8141},  // 、
    {0x3002, 0x8142},  // 。
    {0x3042, 0x82A0},  // あ
    {0x3044, 0x82A2},  // い
    {0x3046, 0x82A4},  // う
    {0x3048, 0x82A6},  // え
    {0x304A, 0x82A8},  // お
    {0x304B, 0x82A9},  // か
    {0x304C, 0x82AA},  // が
    {0x304D, 0x82AB},  // き
    {0x304E, 0x82AC},  // ぎ
    {0x304F, 0x82AD},  // く
    {0x3051, 0x82AF},  // け
    {0x3053, 0x82B1},  // こ
    {0x3054, 0x82B2},  // ご
    {0x3055, 0x82B3},  // さ
    {0x3057, 0x82B5},  // し
    {0x3058, 0x82B6},  // じ
    {0x3059, 0x82B7},  // す
    {0x305A, 0x82B8},  // ず
    {0x305B, 0x82B9},  // せ
    {0x305D, 0x82BB},  // そ
    {0x305F, 0x82BD},  // た
    {0x3060, 0x82BE},  // だ
    {0x3063, 0x82C1},  // っ
    {0x3064, 0x82C2},  // つ
    {0x3066, 0x82C4},  // て
    {0x3067, 0x82C5},  // で
    {0x3068, 0x82C6},  // と
    {0x306A, 0x82C8},  // な
    {0x306B, 0x82C9},  // に
    {0x306E, 0x82CC},  // の
    {0x306F, 0x82CD},  // は
    {0x3070, 0x82CE},  // ば
    {0x3079, 0x82D7},  // べ
    {0x307E, 0x82DC},  // ま
    {0x307F, 0x82DD},  // み
    {0x3080, 0x82DE},  // む
    {0x3081, 0x82DF},  // め
    {0x3082, 0x82E0},  // も
    {0x3084, 0x82E2},  // や
    {0x3088, 0x82E6},  // よ
    {0x3089, 0x82E7},  // ら
    {0x308A, 0x82E8},  // り
    {0x308B, 0x82E9},  // る
    {0x308C, 0x82EA},  // れ
    {0x308F, 0x82ED},  // わ
    {0x3092, 0x82F0},  // を
    {0x3093, 0x82F1},  // ん
    {0x30A1, 0x8340},  // ァ
    {0x30A3, 0x8342},  // ィ
    {0x30A4, 0x8343},  // イ
    {0x30A8, 0x8347},  // エ
    {0x30AA, 0x8349},  // オ
    {0x30AD, 0x834C},  // キ
    {0x30AF, 0x834E},  // ク
    {0x30B3, 0x8352},  // コ
    {0x30B7, 0x8356},  // シ
    {0x30B8, 0x8357},  // ジ
    {0x30B9, 0x8358},  // ス
    {0x30BB, 0x835A},  // セ
    {0x30C0, 0x835F},  // ダ
    {0x30C3, 0x8362},  // ッ
    {0x30C6, 0x8365},  // テ
    {0x30C7, 0x8366},  // デ
    {0x30C8, 0x8367},  // ト
    {0x30C9, 0x8368},  // ド
    {0x30D0, 0x836F},  // バ
    {0x30D1, 0x8370},  // パ
    {0x30D4, 0x8373},  // ピ
    {0x30D5, 0x8374},  // フ
    {0x30D7, 0x8376},  // プ
    {0x30D8, 0x8377},  // ヘ
    {0x30DA, 0x8379},  // ペ
    {0x30DE, 0x837D},  // マ
    {0x30E0, 0x8380},  // ム
    {0x30E1, 0x8381},  // メ
    {0x30E2, 0x8382},  // モ
    {0x30E7, 0x8387},  // ョ
    {0x30E9, 0x8389},  // ラ
    {0x30EA, 0x838A},  // リ
    {0x30EB, 0x838B},  // ル
    {0x30EC, 0x838C},  // レ
    {0x30ED, 0x838D},  // ロ
    {0x30F3, 0x8393},  // ン
    {0x30FC, 0x815B},  // ー
    {0x4E00, 0x88EA},  // 一
    {0x4E0A, 0x8FE3},  // 上
    {0x4E0D, 0x9573},  // 不
    {0x4E26, 0x95C0},  // 並
    {0x4E2D, 0x9286},  // 中
    {0x4ED8, 0x9574},  // 付
    {0x4F4D, 0x88CA},  // 位
    {0x4F55, 0x89BD},  // 何
    {0x4FDD, 0x95DB},  // 保
    {0x500B, 0x8CC2},  // 個
    {0x5024, 0x926C},  // 値
    {0x5143, 0x8CB3},  // 元
    {0x5165, 0x93FC},  // 入
    {0x51FA, 0x8F6F},  // 出
    {0x5207, 0x90D8},  // 切
    {0x5225, 0x95CA},  // 別
    {0x524D, 0x914F},  // 前
    {0x529B, 0x97CD},  // 力
    {0x53EF, 0x89C2},  // 可
    {0x53F3, 0x8945},  // 右
    {0x5404, 0x8A65},  // 各
    {0x5408, 0x8D87},  // 合
    {0x540C, 0x93AF},  // 同
    {0x540D, 0x96BC},  // 名
    {0x544A, 0x8D90},  // 告
    {0x56F2, 0x88CD},  // 囲
    {0x5728, 0x8DDD},  // 在
    {0x57DF, 0x88E6},  // 域
    {0x5834, 0x8FEA},  // 場
    {0x591A, 0x91BD},  // 多
    {0x5927, 0x91E5},  // 大
    {0x5931, 0x8EB8},  // 失
    {0x59CB, 0x8E6E},  // 始
    {0x5B58, 0x91B6},  // 存
    {0x5B9A, 0x92E8},  // 定
    {0x5B9F, 0x8EC0},  // 実
    {0x5C02, 0x90EA},  // 専
    {0x5C0F, 0x8FAC},  // 小
    {0x5C11, 0x8FAD},  // 少
    {0x5DE6, 0x8DB6},  // 左
    {0x5DEE, 0x8DB7},  // 差
    {0x5F8C, 0x8CE3},  // 後
    {0x5FC5, 0x954B},  // 必
    {0x6307, 0x8E77},  // 指
    {0x63DB, 0x8AB7},  // 換
    {0x6570, 0x9094},  // 数
    {0x65AD, 0x9266},  // 断
    {0x65B0, 0x9056},  // 新
    {0x660E, 0x96BE},  // 明
    {0x6642, 0x8E9E},  // 時
    {0x66F8, 0x8F91},  // 書
    {0x66FF, 0x91D6},  // 替
    {0x6700, 0x8DC5},  // 最
    {0x67FB, 0x8DB8},  // 査
    {0x691C, 0x8C9F},  // 検
    {0x6A19, 0x9557},  // 標
    {0x6B8B, 0x8E63},  // 残
    {0x6E96, 0x8F80},  // 準
    {0x7528, 0x9770},  // 用
    {0x756A, 0x94D4},  // 番
    {0x7570, 0x88D9},  // 異
    {0x76EE, 0x96DA},  // 目
    {0x76F4, 0x92BC},  // 直
    {0x78BA, 0x8A6D},  // 確
    {0x7A7A, 0x8BF3},  // 空
    {0x7B49, 0x9399},  // 等
    {0x7BC4, 0x94CD},  // 範
    {0x7D42, 0x8F49},  // 終
    {0x7D44, 0x9167},  // 組
    {0x7F6E, 0x9275},  // 置
    {0x884C, 0x8D73},  // 行
    {0x8907, 0x95A1},  // 複
    {0x8981, 0x9776},  // 要
    {0x8A08, 0x8C76},  // 計
    {0x8A31, 0x8B96},  // 許
    {0x8AAD, 0x93C7},  // 読
    {0x8B66, 0x8C78},  // 警
    {0x8FBC, 0x8D9E},  // 込
    {0x91CD, 0x8F64},  // 重
    {0x91CF, 0x97CA},  // 量
    {0x9577, 0x92B7},  // 長
    {0x958B, 0x8A4A},  // 開
    {0x9650, 0x8CC0},  // 限
    {0x9664, 0x8F9C},  // 除
    {0x9805, 0x8D80},  // 項
    {0x9806, 0x8F87},  // 順
    {0x9818, 0x97CC},  // 領
};

}  // namespace

bool catalogue_to_shift_jis(std::string_view utf8, char* sjis, size_t room) {
  size_t at = 0;
  for (size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      if (at + 1 >= room) return false;
      sjis[at++] = static_cast<char>(c);
      ++i;
      continue;
    }
    // The messages hold nothing beyond three UTF-8 bytes.
    if ((c & 0xF0) != 0xE0 || i + 2 >= utf8.size()) return false;
    uint32_t code_point = (c & 0x0Fu) << 12 |
                          (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu)
                              << 6 |
                          (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
    i += 3;
    size_t low = 0, high = std::size(kShiftJis);
    while (low < high) {
      size_t middle = (low + high) / 2;
      if (kShiftJis[middle].code_point < code_point) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low == std::size(kShiftJis) ||
        kShiftJis[low].code_point != code_point || at + 2 >= room) {
      return false;
    }
    sjis[at++] = static_cast<char>(kShiftJis[low].shift_jis >> 8);
    sjis[at++] = static_cast<char>(kShiftJis[low].shift_jis & 0xFF);
  }
  if (at >= room) return false;
  sjis[at] = '\0';
  return true;
}
