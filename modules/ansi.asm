; ANSI.TIO: the ANSI (VT100) subset that bulletin boards use. Control codes
; BEL, BS, HT, LF (VT and FF as LF), CR and ESC. ESC [ sequences: A B C D
; (cursor up, down, right, left by n), E F (n lines down, up, to column 1),
; G (column n), d (row n), H and f (row;column), J (erase in display: 0 to the
; end, 1 to the start, 2 all and home, as on the PC), K (erase in line: 0, 1, 2),
; m (SGR: 0 reset, 1 bold, 22 normal, 5 blink, 25 steady, 7 reverse,
; 27 positive, 30-37 and 39 foreground, 40-47 and 49 background, 11 and 10:
; control codes other than BEL, BS, HT, LF, VT, FF, CR and ESC shown as their
; PC glyphs or not, as terminfo's line drawing wants), s and u
; (save and restore the cursor); and what full-screen programs use: @ and P
; (insert and delete n characters), X (erase n characters), L and M (insert
; and delete n lines, at column 1 after), S and T (scroll up and down n
; lines), I and Z (n tabs forward and back), b (repeat the last character n
; times), n (5: status, answered ESC [ 0 n; 6: the cursor, answered ESC [
; row ; column R on the line). ESC 7 and ESC 8 save and restore too; ESC D,
; ESC M and ESC E are index, reverse index and next line; ESC c resets.
; Sequences with private parameters ("?25h") and unknown ones are dropped.
; Erasing and scrolling use the current colours. Characters wrap at the end
; of a line. Online, the cursor and editing keys and F1-F12 send the
; sequences of an xterm; Insert sends ESC [ L and Shift-Tab ESC [ Z, as the
; terminfo entry "ansi" has them; Alt with a letter or digit sends ESC and
; that key.

AUTOWRAP equ 1
%define ALT_SENDS_ESCAPE
%include "common.inc"

MAX_PARAMETERS equ 8

emu_keys:
        db 48h, 3, 1Bh, '[A'            ; up
        db 50h, 3, 1Bh, '[B'            ; down
        db 4Dh, 3, 1Bh, '[C'            ; right
        db 4Bh, 3, 1Bh, '[D'            ; left
        db 47h, 3, 1Bh, '[H'            ; Home
        db 4Fh, 3, 1Bh, '[F'            ; End
        db 52h, 3, 1Bh, '[L'            ; Insert
        db 53h, 1, 7Fh                  ; Delete
        db 49h, 4, 1Bh, '[5~'           ; Page Up
        db 51h, 4, 1Bh, '[6~'           ; Page Down
        db 0Fh, 3, 1Bh, '[Z'            ; Shift-Tab
        db 3Bh, 3, 1Bh, 'OP'            ; F1-F4
        db 3Ch, 3, 1Bh, 'OQ'
        db 3Dh, 3, 1Bh, 'OR'
        db 3Eh, 3, 1Bh, 'OS'
        db 3Fh, 5, 1Bh, '[15~'          ; F5-F12
        db 40h, 5, 1Bh, '[17~'
        db 41h, 5, 1Bh, '[18~'
        db 42h, 5, 1Bh, '[19~'
        db 43h, 5, 1Bh, '[20~'
        db 44h, 5, 1Bh, '[21~'
        db 85h, 5, 1Bh, '[23~'
        db 86h, 5, 1Bh, '[24~'
        db 0

; The SGR state, in PC colours.
foreground      db 7
background      db 0
bold            db 0            ; 08h when on
blink           db 0            ; 80h when on
reverse         db 0
pc_graphics     db 0            ; SGR 11: control codes that move nothing show their PC glyphs
parameters      times MAX_PARAMETERS db 0
parameter_count db 0            ; parameters begun; the last is the one being read
private         db 0
pc_colour       db 0, 4, 2, 6, 1, 5, 3, 7   ; ANSI colour number -> PC colour

emu_reset:
        mov al, [cs:normal_attr]
        mov ah, al
        and al, 07h
        mov [cs:foreground], al
        mov al, ah
        mov cl, 4
        shr al, cl
        and al, 07h
        mov [cs:background], al
        mov al, ah
        and al, 08h
        mov [cs:bold], al
        and ah, 80h
        mov [cs:blink], ah
        mov byte [cs:reverse], 0
        mov byte [cs:pc_graphics], 0
        ret

emu_control:
        cmp al, 1Bh
        je .escape
        cmp al, 07h
        je bell
        cmp al, 08h
        je backspace
        cmp al, 09h
        je tab
        cmp al, 0Ah
        jb .ignored
        cmp al, 0Ch
        jbe line_feed
        cmp al, 0Dh
        je carriage_return
.ignored:
        cmp byte [cs:pc_graphics], 0
        jne .glyph
        ret
.glyph:
        jmp put_glyph
.escape:
        SET_STATE escape
        ret

escape:
        SET_GROUND
        cmp al, '['
        je .csi
        cmp al, '7'
        je save_cursor
        cmp al, '8'
        je restore_cursor
        cmp al, 'D'
        je line_feed
        cmp al, 'M'
        je reverse_line_feed
        cmp al, 'E'
        je .next_line
        cmp al, 'c'
        je .reset
        ret
.next_line:
        call carriage_return
        jmp line_feed
.reset:
        call reset_output
        jmp clear_screen
.csi:
        xor ax, ax
        mov [cs:parameter_count], al
        mov [cs:private], al
        mov [cs:parameters], ax
        mov [cs:parameters + 2], ax
        mov [cs:parameters + 4], ax
        mov [cs:parameters + 6], ax
        SET_STATE csi
        ret

; Inside ESC [: parameters, then the final byte.
csi:
        cmp al, 20h
        jb emu_control                  ; control codes act at once, as on a VT100
        cmp al, '0'
        jb .ignored                     ; intermediate bytes
        cmp al, '9'
        jbe .digit
        cmp al, ';'
        je .separator
        cmp al, 40h
        jb .private
        SET_GROUND
        cmp byte [cs:private], 0
        jne .ignored
        jmp csi_final
.ignored:
        ret
.private:
        mov byte [cs:private], 1
        ret
.digit:
        sub al, '0'
        mov dl, al
        call current_parameter          ; BX -> it
        mov al, [cs:bx]
        mov ah, 10
        mul ah
        add al, dl
        adc ah, 0
        or ah, ah
        jz .stored
        mov al, 0FFh                    ; large values stop at 255
.stored:
        mov [cs:bx], al
        ret
.separator:
        call current_parameter
        cmp byte [cs:parameter_count], MAX_PARAMETERS
        jae .full
        inc byte [cs:parameter_count]
.full:
        ret

; BX -> the parameter being read (the first one begins here).
current_parameter:
        cmp byte [cs:parameter_count], 0
        jne .begun
        mov byte [cs:parameter_count], 1
.begun:
        mov bl, [cs:parameter_count]
        xor bh, bh
        add bx, parameters - 1
        ret

; AL = parameter BX (0-based), 0 when not given.
parameter:
        cmp bl, [cs:parameter_count]
        jb .given
        xor al, al
        ret
.given:
        xor bh, bh
        mov al, [cs:bx + parameters]
        ret

; CL = the first parameter, at least 1: a count.
count:
        xor bx, bx
        call parameter
        or al, al
        jnz .done
        inc al
.done:
        mov cl, al
        ret

csi_final:
        mov si, finals
.scan:
        mov ah, [cs:si]
        or ah, ah
        jz .unknown
        cmp ah, al
        je .found
        add si, 3
        jmp short .scan
.found:
        jmp [cs:si + 1]
.unknown:
        ret

finals:
        db 'A'
        dw csi_up
        db 'B'
        dw csi_down
        db 'C'
        dw csi_right
        db 'D'
        dw csi_left
        db 'E'
        dw csi_next_line
        db 'F'
        dw csi_previous_line
        db 'G'
        dw csi_column
        db 'd'
        dw csi_row
        db 'H'
        dw csi_position
        db 'f'
        dw csi_position
        db 'J'
        dw csi_erase_display
        db 'K'
        dw csi_erase_line
        db 'm'
        dw csi_sgr
        db 's'
        dw save_cursor
        db 'u'
        dw restore_cursor
        db '@'
        dw csi_insert_characters
        db 'P'
        dw csi_delete_characters
        db 'X'
        dw csi_erase_characters
        db 'L'
        dw csi_insert_lines
        db 'M'
        dw csi_delete_lines
        db 'S'
        dw csi_scroll_up
        db 'T'
        dw csi_scroll_down
        db 'I'
        dw csi_tab
        db 'Z'
        dw csi_back_tab
        db 'b'
        dw csi_repeat
        db 'n'
        dw csi_report
        db 'c'
        dw csi_attributes
        db 0

csi_up:
        call count
        jmp cursor_up
csi_down:
        call count
        jmp cursor_down
csi_right:
        call count
        jmp cursor_right
csi_left:
        call count
        jmp cursor_left
csi_next_line:
        call count
        call cursor_down
        jmp carriage_return
csi_previous_line:
        call count
        call cursor_up
        jmp carriage_return

csi_column:
        call count
        dec cl
        call cursor_dx
        mov dl, cl
        jmp set_cursor_clamped

csi_row:
        call count
        dec cl
        call cursor_dx
        mov dh, cl
        jmp set_cursor_clamped

csi_position:                           ; rows and columns count from 1
        call count
        dec cl
        mov dh, cl
        mov bx, 1
        call parameter
        or al, al
        jz .first_column
        dec al
.first_column:
        mov dl, al
        jmp set_cursor_clamped

csi_erase_display:
        xor bx, bx
        call parameter
        cmp al, 1
        jb erase_to_end_of_screen
        je erase_to_start_of_screen
        cmp al, 2
        jne .done
        jmp clear_screen
.done:
        ret

csi_erase_line:
        xor bx, bx
        call parameter
        cmp al, 1
        jb erase_to_end_of_line
        je erase_to_start_of_line
        cmp al, 2
        jne .done
        jmp erase_line
.done:
        ret

; Every parameter in turn; none at all means 0.
csi_sgr:
        xor bx, bx
.next:
        push bx
        call parameter
        call sgr
        pop bx
        inc bl
        cmp bl, [cs:parameter_count]
        jb .next
        jmp compose_attribute

sgr:                                    ; AL = one SGR parameter
        or al, al
        jz emu_reset
        cmp al, 1
        je .bold
        cmp al, 22
        je .normal_intensity
        cmp al, 5
        je .blink
        cmp al, 25
        je .steady
        cmp al, 7
        je .reverse
        cmp al, 27
        je .positive
        cmp al, 39
        je .default_foreground
        cmp al, 49
        je .default_background
        cmp al, 10
        je .primary_font
        cmp al, 11
        je .pc_font
        cmp al, 30
        jb .done
        cmp al, 37
        jbe .foreground
        cmp al, 40
        jb .done
        cmp al, 47
        jbe .background
.done:
        ret
.bold:
        mov byte [cs:bold], 08h
        ret
.normal_intensity:
        mov byte [cs:bold], 0
        ret
.blink:
        mov byte [cs:blink], 80h
        ret
.steady:
        mov byte [cs:blink], 0
        ret
.reverse:
        mov byte [cs:reverse], 1
        ret
.primary_font:
        mov byte [cs:pc_graphics], 0
        ret
.pc_font:
        mov byte [cs:pc_graphics], 1
        ret
.positive:
        mov byte [cs:reverse], 0
        ret
.foreground:
        sub al, 30
        call pc_colour_of
        mov [cs:foreground], al
        ret
.background:
        sub al, 40
        call pc_colour_of
        mov [cs:background], al
        ret
.default_foreground:
        mov al, [cs:normal_attr]
        and al, 07h
        mov [cs:foreground], al
        ret
.default_background:
        mov al, [cs:normal_attr]
        mov cl, 4
        shr al, cl
        and al, 07h
        mov [cs:background], al
        ret

pc_colour_of:                           ; AL = ANSI colour 0-7 -> PC colour
        mov bl, al
        xor bh, bh
        mov al, [cs:bx + pc_colour]
        ret

; The attribute for what is written and erased from now on.
compose_attribute:
        mov al, [cs:foreground]
        mov ah, [cs:background]
        cmp byte [cs:reverse], 0
        je .straight
        xchg al, ah
.straight:
        mov cl, 4
        shl ah, cl
        or al, ah
        or al, [cs:bold]
        or al, [cs:blink]
        mov [cs:attr], al
        mov [cs:blank_attr], al
        ret

; CL = the count, at most the cells from the cursor to the end of the line
; (CH = 0); DX = the cursor; AL = those cells.
count_in_line:
        call count
        call cursor_dx
        mov al, COLUMNS
        sub al, dl
        cmp cl, al
        jbe .inside
        mov cl, al
.inside:
        xor ch, ch
        ret

csi_erase_characters:
        call count_in_line
        jmp blank_cells

csi_insert_characters:                  ; the rest of the line moves right
        call count_in_line
        push cx
        sub al, cl
        mov bl, al                      ; cells that move
        mov al, ROW_BYTES
        mul dh
        add ax, (COLUMNS - 1) * 2
        mov di, ax                      ; the line's last cell ...
        mov si, ax
        sub si, cx
        sub si, cx                      ; ... takes the one n cells left of it
        mov ax, VIDEO_SEGMENT
        mov es, ax
        push ds
        mov ds, ax
        mov cl, bl
        std
        rep movsw
        cld
        pop ds
        pop cx
        jmp blank_cells

csi_delete_characters:                  ; the rest of the line moves left
        call count_in_line
        sub al, cl
        mov bl, al                      ; cells that move
        les di, [cs:cell]
        mov si, di
        add si, cx
        add si, cx
        push cx
        push ds
        mov ax, es
        mov ds, ax
        mov cl, bl
        cld
        rep movsw
        pop ds
        pop cx
        mov al, ' '
        mov ah, [cs:blank_attr]
        rep stosw                       ; the cells freed at the end
        ret

; AL = the count for scrolling the window from row DH down, 0 (the whole
; window) when it reaches the bottom.
lines_in_window:
        call count
        call cursor_dx
        mov al, ROWS
        sub al, dh
        cmp cl, al
        jb .some
        xor cl, cl
.some:
        mov al, cl
        ret

csi_insert_lines:
        call lines_in_window
        mov ah, 07h
scroll_from_cursor_row:
        mov ch, dh
        xor cl, cl
        mov dx, (ROWS - 1) << 8 | (COLUMNS - 1)
        mov bh, [cs:blank_attr]
        int 10h
        jmp carriage_return

csi_delete_lines:
        call lines_in_window
        mov ah, 06h
        jmp short scroll_from_cursor_row

; AH = 06h up or 07h down: the whole screen by the count; the cursor stays.
scroll_screen:
        push ax
        call count
        pop ax
        mov al, cl
        cmp al, ROWS
        jb .some
        xor al, al
.some:
        xor cx, cx
        mov dx, (ROWS - 1) << 8 | (COLUMNS - 1)
        mov bh, [cs:blank_attr]
        int 10h
        ret

csi_scroll_up:
        mov ah, 06h
        jmp short scroll_screen

csi_scroll_down:
        mov ah, 07h
        jmp short scroll_screen

csi_tab:
        call count
.next:
        push cx
        call tab
        pop cx
        dec cl
        jnz .next
        ret

csi_back_tab:                           ; to the previous multiple of 8, n times
        call count
        call cursor_dx
.next:
        or dl, dl
        jz .done
        dec dl
        and dl, 0F8h
        dec cl
        jnz .next
.done:
        jmp set_cursor

csi_repeat:
        call count
        xor ch, ch
.next:
        push cx
        mov al, [cs:last_char]
        call put_glyph
        pop cx
        loop .next
        ret

csi_attributes:
        xor bx, bx
        call parameter
        or al, al
        jnz .done
        mov si, attributes_answer
.next:
        mov al, [cs:si]
        or al, al
        jz .done
        call queue_answer
        inc si
        jmp short .next
.done:
        ret
attributes_answer db 1Bh, '[?1;0c', 0

csi_report:
        xor bx, bx
        call parameter
        cmp al, 6
        je .position
        cmp al, 5
        jne .done
        call .introducer
        mov al, '0'
        call queue_answer
        mov al, 'n'
        jmp queue_answer
.done:
        ret
.position:                              ; rows and columns count from 1
        call .introducer
        mov al, [CURSOR_ROW]
        inc al
        call queue_decimal
        mov al, ';'
        call queue_answer
        mov al, [CURSOR_COLUMN]
        inc al
        call queue_decimal
        mov al, 'R'
        jmp queue_answer
.introducer:
        mov al, 1Bh
        call queue_answer
        mov al, '['
        jmp queue_answer
